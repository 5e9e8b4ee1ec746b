// Stands in for GetDiskFreeSpaceExW (statvfs: all blocks and all free blocks, the reserved ones
// included) and for the drive listing (the mount table of /proc/self/mountinfo, in mount order:
// device = mount source, mount point = the path, file-system type as the table gives it).
// Linux has no drive letters, so the system disk is the volume holding "/".
#include "proc_files.h"

#include <algorithm>
#include <cerrno>
#include <sys/statvfs.h>

namespace sysinfo {
namespace {

// Network file systems are listed as Windows lists network drives.
constexpr std::string_view networkFileSystems[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs",
                                                   "ceph", "9p", "fuse.sshfs", "fuse.glusterfs"};

// mountinfo writes blanks, tabs, line feeds and backslashes as octal escapes ("\040").
std::string unescapeOctal(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && text.size() - i > 3) {
            const auto digits = text.substr(i + 1, 3);
            if (digits.size() == 3 && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

} // namespace

std::expected<FileSystemSize, std::string> statFileSystem(const std::string& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::unexpected("statvfs " + path + ": " + errorText(errno));
    return FileSystemSize{static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize,
                          static_cast<std::uint64_t>(info.f_bfree) * info.f_frsize,
                          static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize,
                          static_cast<std::uint64_t>(info.f_files),
                          static_cast<std::uint64_t>(info.f_ffree),
                          (info.f_flag & ST_RDONLY) != 0};
}

Result<VolumeUsage> volumeUsage(const System& system, const std::string& path) {
    const auto size = system.sizeOf(path);
    if (!size) return std::unexpected(size.error());
    auto usage = usageFrom(size->totalBytes, size->freeBytes);
    usage.available = size->availableBytes;
    usage.files = size->files;
    usage.filesFree = size->filesFree;
    usage.readOnly = size->readOnly;
    return usage;
}

std::string systemDiskPath() { return "/"; }

std::vector<MountEntry> parseMountInfo(std::string_view mountinfo) {
    std::vector<MountEntry> mounts;
    forEachLine(mountinfo, [&](std::string_view line) {
        // id parent major:minor root mountpoint options [optional fields...] - fstype source superoptions
        const auto fields = splitFields(line);
        const auto separator = std::ranges::find(fields, std::string_view("-"));
        if (fields.size() < 5 || separator == fields.end() || fields.end() - separator < 3) return;
        mounts.push_back({unescapeOctal(fields[4]), std::string(separator[1]), unescapeOctal(separator[2])});
    });
    return mounts;
}

std::vector<std::string> parseBlockFileSystems(std::string_view filesystems) {
    std::vector<std::string> names;
    forEachLine(filesystems, [&](std::string_view line) {
        const auto fields = splitFields(line);
        if (fields.size() == 1) names.emplace_back(fields[0]);
    });
    return names;
}

PartitionListing listPartitions(const System& system) {
    const auto mountinfo = readSystemFile(system, "/proc/self/mountinfo");
    if (!mountinfo) return {{}, mountinfo.error()};
    const auto filesystems = readSystemFile(system, "/proc/filesystems");
    const auto blockTypes = filesystems ? parseBlockFileSystems(*filesystems) : std::vector<std::string>{};

    PartitionListing listing;
    for (auto& mount : parseMountInfo(*mountinfo)) {
        // Without /proc/filesystems, a source under /dev still marks a block device.
        const bool onBlockDevice = filesystems ? std::ranges::find(blockTypes, mount.fstype) != blockTypes.end()
                                               : mount.source.starts_with("/dev/");
        const bool onNetwork = std::ranges::find(networkFileSystems, mount.fstype) != std::end(networkFileSystems);
        if (onBlockDevice || onNetwork)
            listing.entries.push_back({std::move(mount.source), std::move(mount.mountpoint), std::move(mount.fstype)});
    }
    return listing;
}

} // namespace sysinfo
