// IOCTL_DISK_PERFORMANCE on each physical disk (\\.\PhysicalDrive0, 1, ...; numbers may have
// gaps, so the first 32 are tried): reads and writes completed, bytes, their times (100 ns units)
// and the queue depth as the I/Os in progress. Windows keeps no merge, discard, flush or busy-time
// counts here, so those families are absent. A number without a disk is skipped; a disk that
// cannot be asked fails the read.
#include "counter_sources.h"
#include "drives.h"
#include "win32/errors.h"
#include "win32/handles.h"

#include <winioctl.h>

#include <string>

namespace sysinfo {

Result<std::vector<DiskStats>> readPhysicalDisks() {
    constexpr int tried = 32;
    const QuietDriveErrors quiet;
    std::vector<DiskStats> disks;
    for (int number = 0; number < tried; ++number) {
        const std::wstring path = L"\\\\.\\PhysicalDrive" + std::to_wstring(number);
        const win32::Handle disk(
            CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!disk) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) continue;
            return std::unexpected(win32::apiError("CreateFileW", error));
        }
        DISK_PERFORMANCE performance{};
        DWORD returned = 0;
        if (!DeviceIoControl(disk.get(), IOCTL_DISK_PERFORMANCE, nullptr, 0, &performance, sizeof performance,
                             &returned, nullptr))
            return std::unexpected(win32::apiError("DeviceIoControl", GetLastError()));
        DiskStats stats{"PhysicalDrive" + std::to_string(number), {}};
        stats.figures.set(DiskFigure::readsCompleted, performance.ReadCount);
        stats.figures.set(DiskFigure::writesCompleted, performance.WriteCount);
        stats.figures.set(DiskFigure::readBytes, static_cast<double>(performance.BytesRead.QuadPart));
        stats.figures.set(DiskFigure::writtenBytes, static_cast<double>(performance.BytesWritten.QuadPart));
        stats.figures.set(DiskFigure::readSeconds, static_cast<double>(performance.ReadTime.QuadPart) / 1e7);
        stats.figures.set(DiskFigure::writeSeconds, static_cast<double>(performance.WriteTime.QuadPart) / 1e7);
        stats.figures.set(DiskFigure::ioNow, performance.QueueDepth);
        disks.push_back(std::move(stats));
    }
    return disks;
}

} // namespace sysinfo
