#pragma once
// Sensors and power: the temperatures and fans of the machine's monitor chips, its thermal zones and
// its power supplies, as one reading. A value outside physical sense (below -40 °C or above 150 °C, a
// fan above 50,000 rpm) is left out, as is a sensor whose read failed or is absent; a device in
// runtime suspend is left unread rather than woken.
#include "sysinfo/counters.h"
#include "sysinfo/sysinfo.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sysinfo {

// A monitor chip, named by its device, which stays the same across boots ("platform_coretemp_0",
// "pci0000_00_0000_00_18_3"), as node_exporter's chip label names it; never by its hwmonN number,
// which follows the order the drivers loaded in.
struct SensorChip {
    std::string chip;
    std::string name;    // the driver's name for it ("coretemp"); empty where it gives none
    bool asleep = false; // its device was in runtime suspend: its sensors were left unread
};

// One input of a chip: "temp1" of "platform_coretemp_0", labelled "Package id 0" where the chip
// gives a label.
struct SensorInput {
    std::string chip, chipName;
    std::string sensor;
    std::string label;
};

struct Temperature {
    SensorInput input;
    double celsius = 0;
    std::optional<double> maxCelsius, critCelsius; // the chip's own limits, where it gives sensible ones
};

struct Fan {
    SensorInput input;
    double rpm = 0; // 0: stopped
    std::optional<double> minRpm;
};

struct HardwareMonitors {
    std::vector<SensorChip> chips;
    std::vector<Temperature> temperatures;
    std::vector<Fan> fans;
};

struct ThermalZone {
    std::string zone;   // node_exporter's name: "0" of thermal_zone0; the counter instance on Windows
    std::string device; // where it lives: "thermal_zone0"; "\_TZ.TZ00" on Windows
    std::string type;   // "acpitz", "x86_pkg_temp"
    double celsius = 0;
    bool coveredByChip = false; // a monitor chip gives the same sensor
};

struct ThermalZones {
    std::vector<ThermalZone> zones;
    // Zones that answer but are not shown yet: their first minute, in which they have not changed
    // (Windows, where a zone that never changes is a fixed fake). 0 on Linux.
    std::size_t watching = 0;
};

// In base units: percent, watt-hours, ampere-hours, amperes, volts, watts, seconds.
enum class SupplyFigure {
    capacityPercent,
    online,
    present,
    cycleCount,
    energyNowWh,
    energyFullWh,
    energyFullDesignWh,
    chargeNowAh,
    chargeFullAh,
    chargeFullDesignAh,
    currentAmperes,
    voltageVolts,
    powerWatts,
    timeToEmptySeconds,
    timeToFullSeconds,
    count
};

enum class BatteryState { unknown, charging, discharging, notCharging, full };

struct PowerSupply {
    std::string name; // "BAT0", "AC"
    Figures<SupplyFigure> figures;
    BatteryState state = BatteryState::unknown; // of a battery
    // Its descriptive words under sysfs's names ("type" → "Battery", "status" → "Discharging",
    // "model_name", "technology"), in name order; a word it does not give is not listed.
    std::vector<std::pair<std::string, std::string>> facts;

    std::string fact(std::string_view key) const;
    bool isSystemBattery() const; // a battery that powers the machine, not a mouse's
};

struct SensorReading {
    std::chrono::steady_clock::time_point taken;
    Part<HardwareMonitors> monitors; // absent where the OS has no monitor chips to ask (Windows)
    Part<ThermalZones> thermalZones;
    Part<std::vector<PowerSupply>> powerSupplies;
    std::optional<double> packageCelsius; // the hottest of the processor packages, where known
};

SensorReading readSensors(const System& system);

// A name as node_exporter puts it in a label: lower case, [a-z0-9:_] kept, anything else '_', no '_'
// at either end ("Package id 0" → "package_id_0").
std::string cleanSensorName(std::string_view text);

} // namespace sysinfo
