// IOCTL_DISK_PERFORMANCE on each disk device present (the GUID_DEVINTERFACE_DISK interfaces, one
// call to the configuration manager per scrape, so disks of any number are found): reads and
// writes completed, bytes, their times (100 ns units) and the queue depth as the I/Os in progress.
// Windows keeps no merge, discard, flush or busy-time counts here, so those families are absent.
// Which disks count, which are passed over and which fail the read is the rules' decision
// (windows_rules.h), as for the drive letters. The read and write counts are 32-bit and wrap; the
// keep carries them across (per device, forgotten once it is no longer listed) so that the counters
// of /metrics only grow.
#include "counter_sources.h"
#include "drives.h"
#include "sysinfo/windows_rules.h"
#include "win32/errors.h"
#include "win32/handles.h"

#include <cfgmgr32.h>
// GUID_DEVINTERFACE_DISK is defined here, not only declared.
#include <initguid.h>
#include <winioctl.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sysinfo {

struct PhysicalDiskKeep {
    struct Counts {
        WrappingCount reads, writes;
    };
    std::mutex lock;
    std::map<std::wstring, Counts> byDevice;
};

std::shared_ptr<PhysicalDiskKeep> keepPhysicalDisks() { return std::make_shared<PhysicalDiskKeep>(); }

namespace {

// The device paths of the disks present, or the configuration manager's error.
Result<std::vector<std::wstring>> diskDevices() {
    GUID disks = GUID_DEVINTERFACE_DISK;
    for (int tries = 0; tries < 4; ++tries) { // a disk arriving between the two calls grows the list
        ULONG length = 0;
        CONFIGRET status = CM_Get_Device_Interface_List_SizeW(&length, &disks, nullptr,
                                                             CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
        if (status != CR_SUCCESS) return std::unexpected("CM_Get_Device_Interface_List_SizeW: " + std::to_string(status));
        std::wstring list(length, L'\0');
        status = CM_Get_Device_Interface_ListW(&disks, nullptr, list.data(), length, CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
        if (status == CR_BUFFER_SMALL) continue;
        if (status != CR_SUCCESS) return std::unexpected("CM_Get_Device_Interface_ListW: " + std::to_string(status));
        std::vector<std::wstring> devices;
        for (std::size_t at = 0; at < list.size() && list[at] != L'\0';) {
            const std::size_t end = list.find(L'\0', at);
            devices.push_back(list.substr(at, end - at));
            at = end + 1;
        }
        return devices;
    }
    return std::unexpected(std::string("CM_Get_Device_Interface_ListW: the list kept growing"));
}

struct Reading {
    PhysicalDiskAnswer answer;
    DISK_PERFORMANCE performance{};
};

Reading failedStep(std::string_view api) {
    const DWORD error = GetLastError();
    return {{error, win32::apiError(api, error), 0, {}}, {}};
}

Reading askDisk(const std::wstring& device) {
    const win32::Handle disk(
        CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!disk) return failedStep("CreateFileW");
    STORAGE_DEVICE_NUMBER number{};
    DWORD returned = 0;
    if (!DeviceIoControl(disk.get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned,
                         nullptr))
        return failedStep("DeviceIoControl");
    Reading reading;
    if (!DeviceIoControl(disk.get(), IOCTL_DISK_PERFORMANCE, nullptr, 0, &reading.performance,
                         sizeof reading.performance, &returned, nullptr))
        return failedStep("DeviceIoControl");
    reading.answer.number = number.DeviceNumber;
    reading.answer.stats.device = "PhysicalDrive" + std::to_string(number.DeviceNumber);
    return reading;
}

void setFigures(DiskStats& stats, const DISK_PERFORMANCE& performance, const PhysicalDiskKeep::Counts& counts) {
    stats.figures.set(DiskFigure::readsCompleted, static_cast<double>(counts.reads.total));
    stats.figures.set(DiskFigure::writesCompleted, static_cast<double>(counts.writes.total));
    stats.figures.set(DiskFigure::readBytes, static_cast<double>(performance.BytesRead.QuadPart));
    stats.figures.set(DiskFigure::writtenBytes, static_cast<double>(performance.BytesWritten.QuadPart));
    stats.figures.set(DiskFigure::readSeconds, static_cast<double>(performance.ReadTime.QuadPart) / 1e7);
    stats.figures.set(DiskFigure::writeSeconds, static_cast<double>(performance.WriteTime.QuadPart) / 1e7);
    stats.figures.set(DiskFigure::ioNow, performance.QueueDepth);
}

} // namespace

Result<std::vector<DiskStats>> readPhysicalDisks(PhysicalDiskKeep& keep) {
    const auto devices = diskDevices();
    if (!devices) return std::unexpected(devices.error());
    const QuietDriveErrors quiet;
    std::vector<Reading> readings(devices->size());
    for (std::size_t i = 0; i < devices->size(); ++i) readings[i] = askDisk((*devices)[i]);
    {
        // Two scrapes at once carry from the same count; each device's total only grows.
        const std::lock_guard guard(keep.lock);
        std::map<std::wstring, PhysicalDiskKeep::Counts> seen;
        for (std::size_t i = 0; i < devices->size(); ++i) {
            auto& reading = readings[i];
            const auto found = keep.byDevice.find((*devices)[i]);
            if (reading.answer.error != 0) {
                // Still listed: a device that failed once keeps its totals for the next scrape.
                if (found != keep.byDevice.end()) seen.insert(*found);
                continue;
            }
            const auto before = found == keep.byDevice.end() ? std::nullopt : std::optional(found->second);
            const PhysicalDiskKeep::Counts counts{
                carryWrap(before ? std::optional(before->reads) : std::nullopt, reading.performance.ReadCount),
                carryWrap(before ? std::optional(before->writes) : std::nullopt, reading.performance.WriteCount)};
            setFigures(reading.answer.stats, reading.performance, counts);
            seen.emplace((*devices)[i], counts);
        }
        keep.byDevice = std::move(seen);
    }
    return physicalDisksFrom(readings.size(), [&](std::size_t index) { return std::move(readings[index].answer); });
}

} // namespace sysinfo
