// /proc/self/mountinfo (fs/proc_namespace.c), /proc/filesystems (fs/filesystems.c) and statvfs(2).
// Stands in for GetDiskFreeSpaceExW (statvfs: all blocks and all free blocks, the reserved ones
// included) and for the drive listing, which on Windows gives one entry per drive letter the user
// sees: fixed, removable with a medium, network, CD-ROM. Linux has no letters, so the listing is the
// mount table of /proc/self/mountinfo (device = mount source, mount point = the path, file-system
// type as the table gives it), in mount order, cut down to what a user would call their drives:
//
// 1. Storage: a file system that sits on a block device (no "nodev" in /proc/filesystems), or real
//    storage that nodev hides: ZFS datasets and network file systems, which Windows lists as
//    network drives.
// 2. Not images or the kernel's own trees, though some sit on a block device: node_exporter's
//    default exclusions (autofs, binfmt_misc, bpf, cgroup, cgroup2, configfs, debugfs, devpts,
//    devtmpfs, erofs, fusectl, hugetlbfs, mqueue, nsfs, overlay, proc, procfs, pstore, rpc_pipefs,
//    securityfs, selinuxfs, squashfs, sysfs, tracefs) and tmpfs. Snaps are squashfs on /dev/loopN.
//    A disc (iso9660, udf) counts only when it is a medium, not an image mounted through a loop
//    device.
// 3. Not in the kernel's trees (/dev, /proc, /sys), nor below where other programs keep their own
//    mounts (/run/credentials, /var/lib/docker, /var/lib/containers, /snap), nor the files a
//    container runtime binds into every container (/etc/hosts, /etc/hostname, /etc/resolv.conf).
// 4. "/" is the system disk whatever its type: overlay in a container, for one.
// 5. Not hidden by a later mount on the same path, whose figures statvfs would give instead.
// 6. Each file system once, by device number: bind mounts, btrfs subvolumes and systemd's sandbox
//    mounts (ProtectHome, PrivateTmp) are parts of one file system with the same totals. The mount
//    that shows it whole (root field "/") is kept, else the one with the shortest mount point.
#include "facility_state.h"
#include "proc_files.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <sys/statvfs.h>

namespace sysinfo {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view pseudoFileSystems[] = {
    "autofs",     "binfmt_misc", "bpf",       "cgroup",   "cgroup2", "configfs", "debugfs", "devpts", "devtmpfs",
    "erofs",      "fusectl",     "hugetlbfs", "mqueue",   "nsfs",    "overlay",  "proc",    "procfs", "pstore",
    "rpc_pipefs", "securityfs",  "selinuxfs", "squashfs", "sysfs",   "tmpfs",    "tracefs"};
constexpr std::string_view discFileSystems[] = {"iso9660", "udf"};
constexpr std::string_view storageWithoutBlockDevice[] = {
    "zfs", "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "9p", "fuse.sshfs", "fuse.glusterfs"};
constexpr std::string_view kernelTrees[] = {"/dev", "/proc", "/sys"};
constexpr std::string_view othersMounts[] = {"/run/credentials", "/var/lib/docker", "/var/lib/containers", "/snap"};
constexpr std::string_view containerFiles[] = {"/etc/hosts", "/etc/hostname", "/etc/resolv.conf"};

template <class Names>
bool among(const Names& names, std::string_view name) {
    return std::ranges::find(names, name) != std::ranges::end(names);
}

bool isBelow(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

bool mayBeDrive(const MountLine& mount, const std::optional<std::vector<std::string_view>>& blockFileSystems) {
    if (mount.mountpoint == "/") return true;
    if (among(pseudoFileSystems, mount.fstype)) return false;
    if (among(discFileSystems, mount.fstype) && mount.source.starts_with("/dev/loop")) return false;
    if (std::ranges::any_of(kernelTrees, [&](std::string_view tree) {
            return mount.mountpoint == tree || isBelow(mount.mountpoint, tree);
        }))
        return false;
    if (std::ranges::any_of(othersMounts, [&](std::string_view folder) { return isBelow(mount.mountpoint, folder); }))
        return false;
    if (among(containerFiles, mount.mountpoint)) return false;
    if (among(storageWithoutBlockDevice, mount.fstype)) return true;
    return blockFileSystems ? among(*blockFileSystems, mount.fstype) : mount.source.starts_with("/dev/");
}

// Of two mounts of one file system, the one that shows all of it, else the shorter path.
bool showsMore(const MountLine& mount, const MountLine& other) {
    if ((mount.root == "/") != (other.root == "/")) return mount.root == "/";
    return mount.mountpoint.size() < other.mountpoint.size();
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

// A hard-mounted network share whose server is gone blocks statvfs for good; node_exporter gives
// up after the same 5 s.
std::optional<std::chrono::milliseconds> volumeQueryBound() { return std::chrono::seconds(5); }

std::vector<MountLine> splitMountInfo(std::string_view mountinfo) {
    std::vector<MountLine> mounts;
    forEachLine(mountinfo, [&](std::string_view line) {
        // id parent major:minor root mountpoint options [optional fields...] - fstype source superoptions
        const auto fields = splitFields(line);
        const auto separator = std::ranges::find(fields, "-"sv);
        if (fields.size() < 5 || separator == fields.end() || fields.end() - separator < 3) return;
        mounts.push_back({fields[2], fields[3], fields[4], separator[1], separator[2]});
    });
    return mounts;
}

// mountinfo writes blanks, tabs, line feeds and backslashes as octal escapes ("\040").
std::string unescapeMountPath(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && text.size() - i > 3) {
            const auto digits = text.substr(i + 1, 3);
            if (std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::vector<MountEntry> parseMountInfo(std::string_view mountinfo) {
    std::vector<MountEntry> mounts;
    for (const auto& line : splitMountInfo(mountinfo)) {
        mounts.push_back({unescapeMountPath(line.mountpoint), std::string(line.fstype), unescapeMountPath(line.source),
                          unescapeMountPath(line.root), std::string(line.device)});
    }
    return mounts;
}

std::vector<std::string_view> parseBlockFileSystems(std::string_view filesystems) {
    std::vector<std::string_view> names;
    forEachLine(filesystems, [&](std::string_view line) {
        const auto fields = splitFields(line);
        if (fields.size() == 1) names.push_back(fields[0]);
    });
    return names;
}

std::vector<MountLine> drivesAmong(std::vector<MountLine> mounts,
                                   const std::optional<std::vector<std::string_view>>& blockFileSystems) {
    std::vector<std::size_t> kept; // one per file system
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        const auto& mount = mounts[i];
        if (!mayBeDrive(mount, blockFileSystems)) continue;
        const bool hidden = std::any_of(mounts.begin() + static_cast<std::ptrdiff_t>(i) + 1, mounts.end(),
                                        [&](const MountLine& later) { return later.mountpoint == mount.mountpoint; });
        if (hidden) continue;
        const auto same = std::ranges::find_if(kept, [&](std::size_t k) { return mounts[k].device == mount.device; });
        if (same == kept.end()) kept.push_back(i);
        else if (showsMore(mount, mounts[*same])) *same = i;
    }
    std::ranges::sort(kept);
    std::vector<MountLine> drives;
    drives.reserve(kept.size());
    for (const auto i : kept) drives.push_back(mounts[i]);
    return drives;
}

namespace {

PartitionListing listingFrom(const System& system, std::string_view mountinfo) {
    const auto filesystems = readSystemFile(system, "/proc/filesystems");
    const auto blockFileSystems = filesystems ? std::optional(parseBlockFileSystems(*filesystems))
                                              : std::optional<std::vector<std::string_view>>();
    // Only the few mounts that are listed have their paths unescaped.
    PartitionListing listing;
    for (const auto& drive : drivesAmong(splitMountInfo(mountinfo), blockFileSystems)) {
        listing.entries.push_back(
            {unescapeMountPath(drive.source), unescapeMountPath(drive.mountpoint), std::string(drive.fstype)});
    }
    return listing;
}

// The listing stands while the kernel marks no mount or unmount, which spares rendering and
// sifting every mount; the file system types are read with it, since a type in use is
// registered before its mount shows.
struct KeptListing {
    std::mutex lock;
    std::optional<PartitionListing> listing;
};

} // namespace

PartitionListing listPartitions(const System& system) {
    auto& kept = facilityState<KeptListing>(system);
    const std::scoped_lock listing(kept.lock);
    if (kept.listing) {
        const auto changed = readSystemFileIfChanged(system, "/proc/self/mountinfo");
        if (!changed) return {{}, changed.error()};
        if (*changed) kept.listing = listingFrom(system, **changed);
        return *kept.listing;
    }
    const auto mountinfo = readSystemFile(system, "/proc/self/mountinfo");
    if (!mountinfo) return {{}, mountinfo.error()};
    kept.listing = listingFrom(system, *mountinfo);
    return *kept.listing;
}

} // namespace sysinfo
