// IOCTL_DISK_PERFORMANCE on each physical disk (\\.\PhysicalDrive0, 1, ...): reads and writes
// completed, bytes, their times (100 ns units) and the queue depth as the I/Os in progress. Windows
// keeps no merge, discard, flush or busy-time counts here, so those families are absent. Which
// disks count, which are passed over and which fail the read is the rules' decision
// (windows_rules.h), as for the drive letters; so is which numbers a scrape tries.
#include "counter_sources.h"
#include "drives.h"
#include "sysinfo/windows_rules.h"
#include "win32/errors.h"
#include "win32/handles.h"

#include <winioctl.h>

#include <chrono>
#include <memory>
#include <mutex>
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

struct PhysicalDiskKeep {
    std::mutex lock;
    std::optional<PhysicalDiskProbe> last;
};

std::shared_ptr<PhysicalDiskKeep> keepPhysicalDisks() {
    return std::make_shared<PhysicalDiskKeep>();
}

Result<std::vector<DiskStats>> readPhysicalDisks(PhysicalDiskKeep& keep) {
    const auto now = std::chrono::steady_clock::now();
    const auto driveLetters = static_cast<std::uint32_t>(GetLogicalDrives());
    std::vector<std::size_t> numbers;
    {
        const std::lock_guard guard(keep.lock);
        numbers = physicalDisksToAsk(keep.last, now, driveLetters);
    }
    const bool probing = numbers.size() == physicalDiskNumbers;
    std::vector<std::size_t> present;
    std::size_t asked = 0;
    const QuietDriveErrors quiet;
    auto disks = physicalDisksFrom(numbers, [&](std::size_t number) {
        ++asked;
        auto answer = askDisk(number);
        if (physicalDiskPresent(answer.error)) present.push_back(number);
        return answer;
    });
    // A walk cut short by a failing disk has not seen every number: the next scrape tries them all.
    if (probing && asked == numbers.size()) {
        const std::lock_guard guard(keep.lock);
        keep.last = PhysicalDiskProbe{std::move(present), now, driveLetters};
    }
    return disks;
}

} // namespace sysinfo
