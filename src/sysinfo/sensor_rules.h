#pragma once
// What the sensors facility decides from the values the OS gave, apart from the calls that got them:
// which values make physical sense, which temperature is the processor package's, and on Windows
// which thermal-zone counters are kept and what the power status bytes say. Each rule runs on every
// OS, with answers no test machine (and no Wine) can give.
#include "sysinfo/sensors.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace sysinfo {

// --- Every OS --------------------------------------------------------------------------------

// A temperature a sensor can really read: -40 °C to 150 °C. A VM's -273 °C or a stuck 255 °C is not.
bool sensibleCelsius(double celsius);

// A limit a chip can really mean: above 0 °C and at most 150 °C (0 is the usual "none").
std::optional<double> sensibleLimit(std::optional<double> celsius);

// A fan speed a fan can really turn at: 0 (stopped) to 50,000 rpm.
bool sensibleRpm(double rpm);

// The hottest processor package: Intel's "Package id N" (coretemp), AMD's "Tdie", else "Tctl"
// (k10temp, zenpower; Tctl may carry a fan-curve offset), else the hottest core, else an ARM SoC's
// CPU chip or zone (cpu_thermal), else the x86_pkg_temp zone; on Windows a zone named for the CPU.
std::optional<double> hottestPackageCelsius(std::span<const Temperature> temperatures,
                                            std::span<const ThermalZone> zones);

// sysfs's status word of a battery ("Charging", "Discharging", "Not charging", "Full").
BatteryState batteryStateFromStatus(std::string_view status);

// sysfs's status word for a state, which both OSes give in the supply's facts.
std::string_view statusWordOf(BatteryState state);

// --- Windows: the system power status -----------------------------------------------------------

// SYSTEM_POWER_STATUS as GetSystemPowerStatus fills it.
struct PowerStatusBytes {
    std::uint8_t acLineStatus = 255;            // 0 offline, 1 online, 255 unknown
    std::uint8_t batteryFlag = 255;             // 1 high, 2 low, 4 critical, 8 charging, 128 no battery, 255 unknown
    std::uint8_t batteryLifePercent = 255;      // 0..100, 255 unknown
    std::uint32_t batteryLifeTime = 0xFFFFFFFF; // seconds left, 0xFFFFFFFF unknown (or on mains)
};

// The mains supply ("ac": online or not, where the line status is known) and the system battery
// ("battery": its percent where known, its state and the seconds left), as sysfs would list them.
// No battery where the flag says there is none, or where nothing at all is known of it.
std::vector<PowerSupply> suppliesFromPowerStatus(const PowerStatusBytes& status);

// --- Windows: the "Thermal Zone Information" counters -------------------------------------------

// PDH's status of a counter value that can be used (PDH_CSTATUS_VALID_DATA, _NEW_DATA).
bool counterAnswered(std::uint32_t status);

// A zone's temperature from its counter: "High Precision Temperature" in tenths of a kelvin,
// "Temperature" in kelvin. None where the counter did not answer or the value makes no sense.
std::optional<double> zoneCelsiusFromCounter(std::uint32_t status, double value, bool highPrecision);

// What a zone's values say: many desktops give a fixed fake in place of a sensor, and a real zone
// at a steady temperature can hold one value for minutes, so a zone once seen to change is shown
// for as long as it answers. One that has not changed yet is watched for its first minute, then
// left out as a fake (shown as soon as it moves).
enum class ZoneVerdict { shown, watching, fixed };

class ZoneHistory {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto window = std::chrono::minutes(1);

    void remember(Clock::time_point at, double celsius);
    ZoneVerdict verdict(Clock::time_point now) const;

private:
    Clock::time_point firstSeen_{};
    std::optional<double> first_; // the zone's first value; while it holds, nothing else is needed
    bool changed_ = false;
};

} // namespace sysinfo
