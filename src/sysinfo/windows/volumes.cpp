// GetDiskFreeSpaceExW for the volume usage; the drive listing walks GetLogicalDriveStringsW with
// GetDriveTypeW and GetVolumeInformationW, with the "insert a disk" dialog switched off.
#include "drives.h"
#include "sysinfo/platform_rules.h"
#include "sysinfo/sysinfo.h"
#include "win32/errors.h"
#include "win32/text.h"

namespace sysinfo {
Result<VolumeUsage> volumeUsage(const System&, const std::string& path) {
    const QuietDriveErrors quiet;
    ULARGE_INTEGER available{}, total{}, free{};
    if (!GetDiskFreeSpaceExW(win32::widen(path).c_str(), &available, &total, &free))
        return std::unexpected(win32::errorText(GetLastError()));
    auto usage = usageFrom(total.QuadPart, free.QuadPart);
    usage.available = available.QuadPart; // the caller's share, as quotas allow
    return usage;
}

std::string systemDiskPath() { return "C:"; }

// A slow network drive answers in the end; the requests that ask it wait for it.
std::optional<std::chrono::milliseconds> volumeQueryBound() { return std::nullopt; }

PartitionListing listPartitions(const System&) {
    const auto roots = logicalDriveRoots();
    if (!roots) return {{}, roots.error()};
    const QuietDriveErrors quiet;
    PartitionListing listing;
    std::string warnings;
    int warningCount = 0;
    for (const auto& root : *roots) {
        const std::wstring letter = root.substr(0, 2); // "C:"
        const UINT kind = GetDriveTypeW(letter.c_str());
        if (kind == DRIVE_UNKNOWN) {
            warnings += driveWarningLine(warningCount++, win32::errorText(GetLastError()));
            continue;
        }
        if (kind != DRIVE_REMOVABLE && kind != DRIVE_FIXED && kind != DRIVE_REMOTE && kind != DRIVE_CDROM) continue;
        wchar_t fileSystem[MAX_PATH + 1] = {};
        const std::wstring volume = letter + L"/";
        if (!GetVolumeInformationW(volume.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem, MAX_PATH + 1)) {
            // An empty card reader or CD drive is simply not there; a fixed or network one is a fault.
            if (kind == DRIVE_FIXED || kind == DRIVE_REMOTE)
                warnings += driveWarningLine(warningCount++, win32::errorText(GetLastError()));
            continue;
        }
        const auto device = win32::narrow(letter);
        listing.entries.push_back({device, device, win32::narrow(fileSystem)});
    }
    if (warningCount > 0) listing.error = warnings;
    return listing;
}

} // namespace sysinfo
