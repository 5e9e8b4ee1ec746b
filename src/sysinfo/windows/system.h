#pragma once
// The Windows layer asks the live system only; there is nothing to point elsewhere. What it keeps
// between readings is shared by copies of the System and safe from any thread.
#include <memory>

namespace sysinfo {

// The physical disks' read and write counts carried across their 32-bit wraps.
struct CarriedDiskCounts;
std::shared_ptr<CarriedDiskCounts> carryDiskCounts();

struct System {
    std::shared_ptr<CarriedDiskCounts> physicalDisks = carryDiskCounts();
};

} // namespace sysinfo
