// IOCTL_DISK_PERFORMANCE on the device of every fixed drive (\\.\C:); a device that does not
// exist is skipped, any other failure fails the whole read. Times arrive in 100 ns units.
#include "drives.h"

#include "sysinfo/platform_rules.h"
#include "win32/errors.h"
#include "win32/handles.h"

#include <winioctl.h>

namespace sysinfo {

Result<std::vector<DiskCounters>> diskCounters(const System&) {
    const auto roots = logicalDriveRoots();
    if (!roots) return std::unexpected(roots.error());
    const QuietDriveErrors quiet;
    std::vector<DiskCounters> disks;
    for (const auto& root : *roots) {
        const std::wstring letter = root.substr(0, 2);
        const UINT kind = GetDriveTypeW(root.c_str());
        if (kind == DRIVE_UNKNOWN) {
            const DWORD error = GetLastError();
            if (error != ERROR_SUCCESS) return std::unexpected(win32::apiError("GetDriveTypeW", error));
            return disks;
        }
        if (kind != DRIVE_FIXED) continue;
        const std::wstring device = L"\\\\.\\" + letter;
        const win32::Handle volume(CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                               OPEN_EXISTING, 0, nullptr));
        if (!volume) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND) continue;
            return std::unexpected(win32::apiError("CreateFileW", error));
        }
        DISK_PERFORMANCE performance{};
        DWORD returned = 0;
        if (!DeviceIoControl(volume.get(), IOCTL_DISK_PERFORMANCE, nullptr, 0, &performance, sizeof performance,
                             &returned, nullptr))
            return std::unexpected(win32::apiError("DeviceIoControl", GetLastError()));
        disks.push_back({performance.ReadCount, performance.WriteCount,
                         static_cast<std::uint64_t>(performance.BytesRead.QuadPart),
                         static_cast<std::uint64_t>(performance.BytesWritten.QuadPart),
                         wholeSecondsFrom100ns(static_cast<std::uint64_t>(performance.ReadTime.QuadPart)),
                         wholeSecondsFrom100ns(static_cast<std::uint64_t>(performance.WriteTime.QuadPart))});
    }
    return disks;
}

} // namespace sysinfo
