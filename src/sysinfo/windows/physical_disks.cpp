// IOCTL_DISK_PERFORMANCE on each physical disk (\\.\PhysicalDrive0, 1, ...; numbers may have
// gaps, so the first 32 are tried): reads and writes completed, bytes, their times (100 ns units)
// and the queue depth as the I/Os in progress. Windows keeps no merge, discard, flush or busy-time
// counts here, so those families are absent. Which disks count, which are passed over and which
// fail the read is the rules' decision (windows_rules.h), as for the drive letters.
#include "counter_sources.h"
#include "drives.h"
#include "sysinfo/windows_rules.h"
#include "win32/errors.h"
#include "win32/handles.h"

#include <winioctl.h>

#include <string>

namespace sysinfo {
namespace {

PhysicalDiskAnswer failedStep(std::string_view api) {
    const DWORD error = GetLastError();
    return {error, win32::apiError(api, error), {}};
}

PhysicalDiskAnswer askDisk(std::size_t number) {
    const std::wstring path = L"\\\\.\\PhysicalDrive" + std::to_wstring(number);
    const win32::Handle disk(
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!disk) return failedStep("CreateFileW");
    DISK_PERFORMANCE performance{};
    DWORD returned = 0;
    if (!DeviceIoControl(disk.get(), IOCTL_DISK_PERFORMANCE, nullptr, 0, &performance, sizeof performance, &returned,
                         nullptr))
        return failedStep("DeviceIoControl");
    DiskStats stats{"PhysicalDrive" + std::to_string(number), {}};
    stats.figures.set(DiskFigure::readsCompleted, performance.ReadCount);
    stats.figures.set(DiskFigure::writesCompleted, performance.WriteCount);
    stats.figures.set(DiskFigure::readBytes, static_cast<double>(performance.BytesRead.QuadPart));
    stats.figures.set(DiskFigure::writtenBytes, static_cast<double>(performance.BytesWritten.QuadPart));
    stats.figures.set(DiskFigure::readSeconds, static_cast<double>(performance.ReadTime.QuadPart) / 1e7);
    stats.figures.set(DiskFigure::writeSeconds, static_cast<double>(performance.WriteTime.QuadPart) / 1e7);
    stats.figures.set(DiskFigure::ioNow, performance.QueueDepth);
    return {0, {}, std::move(stats)};
}

} // namespace

Result<std::vector<DiskStats>> readPhysicalDisks() {
    constexpr std::size_t tried = 32;
    const QuietDriveErrors quiet;
    return physicalDisksFrom(tried, askDisk);
}

} // namespace sysinfo
