#pragma once
// Reading the kernel's text files below the system's root, and the pure parsers of their formats.
#include "sysinfo/sysinfo.h"

#include <boost/container/small_vector.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace sysinfo {

// Closes the descriptor on every path out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// The whole file, read to its end (never trust the size /proc reports). Errors name the path
// as seen from the root: "open /proc/stat: no such file or directory".
Result<std::string> readSystemFile(const System& system, std::string_view path);

// The same, or nothing when the kernel has marked no change since this system's last read of it
// (/proc's mount tables mark every mount and unmount; any other file is read every time).
Result<std::optional<std::string>> readSystemFileIfChanged(const System& system, std::string_view path);

// The target of a symbolic link below the root.
Result<std::string> readSystemLink(const System& system, std::string_view path);

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using DirectoryHandle = std::unique_ptr<DIR, DirectoryCloser>;

// Calls back with the name, type (DT_DIR, DT_REG, ...) and inode number of each entry of a folder,
// "." and ".." left out; false, with errno set, when the folder cannot be opened.
template <class Visit>
bool forEachEntryWithInode(const std::string& folder, Visit visit) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    alignas(dirent64) std::array<char, 32 * 1024> names;
    for (;;) {
        const ssize_t got = ::getdents64(fd, names.data(), names.size());
        if (got <= 0) break; // the end, or a folder gone meanwhile: what was read stands
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(names.data() + at);
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") visit(name, entry->d_type, static_cast<std::uint64_t>(entry->d_ino));
            at += entry->d_reclen;
        }
    }
    ::close(fd);
    return true;
}

// Calls back with the name and type (DT_DIR, DT_REG, ...) of each entry of a folder, "." and ".."
// left out; false, with errno set, when the folder cannot be opened. Two calls fewer than opendir:
// no status query, and the names are read straight into one buffer.
template <class Visit>
bool forEachEntry(const std::string& folder, Visit visit) {
    return forEachEntryWithInode(folder, [&](std::string_view name, unsigned char type, std::uint64_t) {
        visit(name, type);
    });
}

template <class Visit>
bool forEachEntryName(const std::string& folder, Visit visit) {
    return forEachEntry(folder, [&](std::string_view name, unsigned char) { visit(name); });
}

// One sysfs attribute read through its folder's descriptor, without its line feed; none where it
// cannot be opened or read. A single read: the kernel renders an attribute whole in one show call,
// and some hardware-monitor drivers answer a second read with EAGAIN for good.
std::optional<std::string> attributeAt(int folder, const char* name);

// The OS's text for an errno value, in the lower-case form used by every error here.
std::string errorText(int error);

// The full path of a system path below the root.
std::string underRoot(const System& system, std::string_view path);

// Whether the root is the machine's own, not a fixture's tree.
inline bool isLive(const System& system) { return underRoot(system, "/") == "/"; }

// A figure of the tables (kept as a double) as a whole count, truncated; beyond 64 bits it stays at
// the largest count instead of wrapping.
inline std::uint64_t wholeCount(double value) {
    if (!(value > 0)) return 0;
    if (value >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(value);
}

// Plain decimal digits, nothing else.
std::optional<std::uint64_t> parseUnsigned(std::string_view text);

// Splits on blanks and tabs, dropping empty fields. Lines of the kernel's tables fit in place,
// so splitting one allocates nothing.
using Fields = boost::container::small_vector<std::string_view, 24>;
Fields splitFields(std::string_view line);

// Calls back with each line (without its line feed).
template <class F>
void forEachLine(std::string_view text, F&& visit) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        visit(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// USER_HZ, the unit of the times in /proc/stat and /proc/<pid>/stat: 100 on every Linux ABI.
constexpr double userHz = 100;

// --- Parsers, one per file format --------------------------------------------------------------

struct CpuInfoEntry {
    int processor = 0;
    std::string physicalId; // empty where the kernel does not report packages
    std::string modelName;
    double mhz = 0;
};
Result<std::vector<CpuInfoEntry>> parseCpuInfo(std::string_view cpuinfo);

// The rated clock in a model name such as "Intel(R) Core(TM) i7-10700 CPU @ 2.90GHz", in MHz.
double ratedClockInModelName(std::string_view modelName);

// The files of one processor that may give its clock, below /sys/devices/system/cpu/cpuN.
enum class ClockFile {
    baseFrequency,    // cpufreq/base_frequency, kHz (intel_pstate)
    nominalFrequency, // acpi_cppc/nominal_freq, MHz (CPPC: amd-pstate and others)
    maxFrequency,     // cpufreq/cpuinfo_max_freq, kHz
};

// The rated base clock in MHz, from the first source that has one: base_frequency, the model
// name, the CPPC nominal frequency, cpuinfo_max_freq, and last the current "cpu MHz". `read`
// gives a file's number, or nothing; it is asked only as far as needed.
template <class Read>
double ratedClockMhz(std::string_view modelName, double currentMhz, Read read) {
    if (const std::optional<std::uint64_t> khz = read(ClockFile::baseFrequency); khz && *khz > 0)
        return std::round(static_cast<double>(*khz) / 1000);
    if (const double rated = ratedClockInModelName(modelName); rated > 0) return rated;
    if (const std::optional<std::uint64_t> mhz = read(ClockFile::nominalFrequency); mhz && *mhz > 0)
        return static_cast<double>(*mhz);
    if (const std::optional<std::uint64_t> khz = read(ClockFile::maxFrequency); khz && *khz > 0)
        return std::round(static_cast<double>(*khz) / 1000);
    return std::round(currentMhz);
}

// One line of /proc/self/mountinfo, its fields as they stand: paths keep their octal escapes
// ("\040" for a blank), so two of them compare equal exactly when the paths do.
struct MountLine {
    std::string_view device; // "major:minor", shared by every mount of one file system
    std::string_view root;   // the folder of the file system that is mounted here, "/" for all of it
    std::string_view mountpoint;
    std::string_view fstype;
    std::string_view source;
};
std::vector<MountLine> splitMountInfo(std::string_view mountinfo);

// A path of mountinfo with its escapes undone.
std::string unescapeMountPath(std::string_view text);

struct MountEntry {
    std::string mountpoint;
    std::string fstype;
    std::string source;
    std::string root;
    std::string device;
};
std::vector<MountEntry> parseMountInfo(std::string_view mountinfo);

// File systems that sit on a block device (no "nodev" mark in /proc/filesystems).
std::vector<std::string_view> parseBlockFileSystems(std::string_view filesystems);

// The mounts a user would call drives, in mount order (the rule opens volumes.cpp). Without the
// kernel's list of block file systems, a source under /dev marks one.
std::vector<MountLine> drivesAmong(std::vector<MountLine> mounts,
                                   const std::optional<std::vector<std::string_view>>& blockFileSystems);


// Whole seconds of the first figure of /proc/uptime.
Result<std::uint64_t> parseUptime(std::string_view uptime);



} // namespace sysinfo
