// IOCTL_DISK_PERFORMANCE on each disk device present (the GUID_DEVINTERFACE_DISK interfaces the
// setup API lists, once per scrape, so disks of any number are found): reads and
// writes completed, bytes, their times (100 ns units) and the queue depth as the I/Os in progress.
// Windows keeps no merge, discard, flush or busy-time counts here, so those families are absent.
// Which disks count, which are passed over and which fail the read is the rules' decision
// (windows_rules.h), as for the drive letters. The read and write counts are 32-bit and wrap; the
// keep carries them across (per device, forgotten once it is no longer listed) so that the counters
// of /metrics only grow.
#include "counter_sources.h"
#include "drives.h"
#include "windows_rules.h"
#include "win32/errors.h"
#include "win32/handles.h"

#include <setupapi.h>
#include <winioctl.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <cstdint>
#include <vector>

namespace sysinfo {

struct CarriedDiskCounts {
    struct Counts {
        WrappingCount reads, writes;
    };
    std::mutex lock;
    std::map<std::wstring, Counts> byDevice;
};

std::shared_ptr<CarriedDiskCounts> carryDiskCounts() { return std::make_shared<CarriedDiskCounts>(); }

namespace {

using DeviceSet = win32::Owned<HDEVINFO, &SetupDiDestroyDeviceInfoList>;

// The device paths of the disks present, or the setup API's error.
Result<std::vector<std::wstring>> diskDevices() {
    // GUID_DEVINTERFACE_DISK, spelt out: the SDK defines it only where INITGUID comes first.
    const GUID disks{0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};
    const DeviceSet set(SetupDiGetClassDevsW(&disks, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!set) return std::unexpected(win32::apiError("SetupDiGetClassDevsW", GetLastError()));
    std::vector<std::wstring> devices;
    SP_DEVICE_INTERFACE_DATA interface{};
    interface.cbSize = sizeof interface;
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set.get(), nullptr, &disks, index, &interface); ++index) {
        DWORD bytes = 0;
        SetupDiGetDeviceInterfaceDetailW(set.get(), &interface, nullptr, 0, &bytes, nullptr);
        if (bytes < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue; // gone since it was listed
        std::vector<std::uint64_t> buffer(bytes / sizeof(std::uint64_t) + 1); // aligned as the record needs
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (SetupDiGetDeviceInterfaceDetailW(set.get(), &interface, detail, bytes, nullptr, nullptr))
            devices.emplace_back(detail->DevicePath);
    }
    if (GetLastError() != ERROR_NO_MORE_ITEMS)
        return std::unexpected(win32::apiError("SetupDiEnumDeviceInterfaces", GetLastError()));
    return devices;
}

struct Reading {
    PhysicalDiskProbe answer;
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

void setFigures(DiskStats& stats, const DISK_PERFORMANCE& performance, const CarriedDiskCounts::Counts& counts) {
    stats.figures.set(DiskFigure::readsCompleted, static_cast<double>(counts.reads.total));
    stats.figures.set(DiskFigure::writesCompleted, static_cast<double>(counts.writes.total));
    stats.figures.set(DiskFigure::readBytes, static_cast<double>(performance.BytesRead.QuadPart));
    stats.figures.set(DiskFigure::writtenBytes, static_cast<double>(performance.BytesWritten.QuadPart));
    stats.figures.set(DiskFigure::readSeconds, static_cast<double>(performance.ReadTime.QuadPart) / 1e7);
    stats.figures.set(DiskFigure::writeSeconds, static_cast<double>(performance.WriteTime.QuadPart) / 1e7);
    stats.figures.set(DiskFigure::ioNow, performance.QueueDepth);
}

} // namespace

Result<std::vector<DiskStats>> readPhysicalDisks(CarriedDiskCounts& carried) {
    const auto devices = diskDevices();
    if (!devices) return std::unexpected(devices.error());
    const QuietDriveErrors quiet;
    std::vector<Reading> readings(devices->size());
    for (std::size_t i = 0; i < devices->size(); ++i) readings[i] = askDisk((*devices)[i]);
    {
        // Two scrapes at once carry from the same count; each device's total only grows.
        const std::lock_guard guard(carried.lock);
        std::map<std::wstring, CarriedDiskCounts::Counts> seen;
        for (std::size_t i = 0; i < devices->size(); ++i) {
            auto& reading = readings[i];
            const auto found = carried.byDevice.find((*devices)[i]);
            if (reading.answer.error != 0) {
                // Still listed: a device that failed once keeps its totals for the next scrape.
                if (found != carried.byDevice.end()) seen.insert(*found);
                continue;
            }
            const auto before = found == carried.byDevice.end() ? std::nullopt : std::optional(found->second);
            const CarriedDiskCounts::Counts counts{
                carryWrap(before ? std::optional(before->reads) : std::nullopt, reading.performance.ReadCount),
                carryWrap(before ? std::optional(before->writes) : std::nullopt, reading.performance.WriteCount)};
            setFigures(reading.answer.stats, reading.performance, counts);
            seen.emplace((*devices)[i], counts);
        }
        carried.byDevice = std::move(seen);
    }
    return physicalDisksFrom(readings.size(), [&](std::size_t index) { return std::move(readings[index].answer); });
}

} // namespace sysinfo
