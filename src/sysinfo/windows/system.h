#pragma once
// The Windows layer asks the live system only; there is nothing to point elsewhere. What it keeps
// between readings is shared by copies of the System and safe from any thread.
#include <memory>

namespace sysinfo {

// The physical disks' read and write counts carried across their 32-bit wraps.
struct PhysicalDiskKeep;
std::shared_ptr<PhysicalDiskKeep> keepPhysicalDisks();

// The thermal-zone counter query and each zone's values of the last minute.
struct ThermalZoneWatch;
std::shared_ptr<ThermalZoneWatch> watchThermalZones();

struct System {
    std::shared_ptr<PhysicalDiskKeep> physicalDisks = keepPhysicalDisks();
    std::shared_ptr<ThermalZoneWatch> thermalZones = watchThermalZones();
};

} // namespace sysinfo
