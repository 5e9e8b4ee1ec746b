// GetDiskFreeSpaceExW for the volume usage; the drive listing walks GetLogicalDriveStringsW with
// GetDriveTypeW and GetVolumeInformationW, with the "insert a disk" dialog switched off.
#include "drives.h"
#include "sysinfo/sysinfo.h"
#include "windows_rules.h"
#include "win32/errors.h"
#include "win32/text.h"

namespace sysinfo {

Result<VolumeUsage> volumeUsage(const System&, const std::string& path) {
    const QuietDriveErrors quiet;
    ULARGE_INTEGER available{}, total{}, free{};
    if (!GetDiskFreeSpaceExW(win32::widen(path).c_str(), &available, &total, &free))
        return std::unexpected(win32::errorText(GetLastError()));
    return usageWithinQuota(total.QuadPart, free.QuadPart, available.QuadPart);
}

std::string systemDiskPath() { return "C:"; }

// A slow network drive answers in the end; the requests that ask it wait for it.
std::optional<std::chrono::milliseconds> volumeQueryBound() { return std::nullopt; }

PartitionListing listPartitions(const System&) {
    const auto roots = logicalDriveRoots();
    if (!roots) return {{}, roots.error()};
    const QuietDriveErrors quiet;
    std::vector<DriveProbe> drives;
    for (const auto& root : *roots) {
        const std::wstring letter = root.substr(0, 2); // "C:"
        DriveProbe drive{win32::narrow(letter), driveKind(GetDriveTypeW(letter.c_str())), false, {}, {}};
        if (drive.kind == DriveKind::unknown) {
            drive.errorText = win32::errorText(GetLastError());
        } else if (listsDriveKind(drive.kind)) {
            wchar_t fileSystem[MAX_PATH + 1] = {};
            const std::wstring volume = letter + L"/";
            drive.volumeRead = GetVolumeInformationW(volume.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem,
                                                     MAX_PATH + 1) != FALSE;
            if (drive.volumeRead) drive.fileSystem = win32::narrow(fileSystem);
            else drive.errorText = win32::errorText(GetLastError());
        }
        drives.push_back(std::move(drive));
    }
    return listingFrom(drives);
}

} // namespace sysinfo
