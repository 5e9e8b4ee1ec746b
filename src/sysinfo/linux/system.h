#pragma once
// Where the Linux layer reads: /proc, /sys and /etc below a root, so tests can point it at a
// fixture tree; volume sizes come through a seam for the same reason.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace sysinfo {

struct FileSystemSize {
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0; // all free blocks, the reserved ones included
    std::optional<std::uint64_t> availableBytes{}, files{}, filesFree{}; // for unprivileged users; inodes
    std::optional<bool> readOnly{};
};

using FileSystemSizer = std::function<std::expected<FileSystemSize, std::string>(const std::string& path)>;

// statvfs(3) of the live file system holding the path.
std::expected<FileSystemSize, std::string> statFileSystem(const std::string& path);

// The kernel's tables held open between readings: a read from offset 0 renders them afresh, and
// sparing a dozen opens and closes is a fair share of a snapshot's cost.
struct HeldFiles;
std::shared_ptr<HeldFiles> holdFiles();

// What the facilities keep between readings (facility_state.h).
struct FacilityStates;
std::shared_ptr<FacilityStates> newFacilityStates();

struct System {
    std::string root = "/";
    FileSystemSizer sizeOf = statFileSystem;
    // Shared by copies; safe from any thread.
    std::shared_ptr<HeldFiles> heldFiles = holdFiles();
    std::shared_ptr<FacilityStates> facilityStates = newFacilityStates();
};

} // namespace sysinfo
