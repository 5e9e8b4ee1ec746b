#pragma once
// The Windows layer asks the live system only; there is nothing to point elsewhere. What it keeps
// between readings is shared by copies of the System and safe from any thread.
#include <memory>

namespace sysinfo {

// The physical disks' read and write counts carried across their 32-bit wraps.
struct CarriedDiskCounts;
std::shared_ptr<CarriedDiskCounts> carryDiskCounts();

// Each listed process's account and image path, asked once for its life (process_list.cpp).
struct ProcessAccessKeep;
std::shared_ptr<ProcessAccessKeep> keepProcessAccess();

// The thermal-zone counter query and each zone's values of the last minute.
struct ThermalZoneWatch;
std::shared_ptr<ThermalZoneWatch> watchThermalZones();

struct System {
    std::shared_ptr<CarriedDiskCounts> physicalDisks = carryDiskCounts();
    std::shared_ptr<ProcessAccessKeep> processAccess = keepProcessAccess();
    std::shared_ptr<ThermalZoneWatch> thermalZones = watchThermalZones();
};

} // namespace sysinfo
