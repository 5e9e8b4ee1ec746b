/*
 * Implements the sensor and power rules: range checks on temperatures, limits and fan speeds, the
 * choice of the processor package temperature, the mapping between battery states and sysfs status
 * words, the translation of Windows power-status bytes into supplies, and the thermal-zone counter
 * checks. hottestPackageCelsius tries chip rules in priority order through hottestOf, then falls
 * back to thermal zones. suppliesFromPowerStatus writes each state through statusWordOf, so its
 * facts carry the same words batteryStateFromStatus reads. ZoneHistory must be fed through
 * remember before verdict means anything; with nothing remembered, verdict answers fixed.
 */
#include "sensor_rules.h"

#include <algorithm>
#include <cmath>

namespace sysinfo {
namespace {

constexpr double lowestCelsius = -40, highestCelsius = 150, highestRpm = 50'000;
constexpr double zeroCelsiusInKelvin = 273.15;

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool containsWithoutCase(std::string_view text, std::string_view word) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Both sides are lowered through the projections, ASCII letters only, so "CPU" matches "cpu"
    // while other bytes must match exactly.
    return std::ranges::search(text, word, {}, lower, lower).begin() != text.end();
}

// The hottest of the temperatures the test picks, if any.
template <class Picked> std::optional<double> hottestOf(std::span<const Temperature> temperatures, Picked picked) {
    std::optional<double> hottest;
    for (const auto& temperature : temperatures)
        if (picked(temperature.input)) hottest = std::max(hottest.value_or(temperature.celsius), temperature.celsius);
    return hottest;
}

bool isAmdChip(std::string_view name) { return name == "k10temp" || name == "zenpower"; }

bool isSocChip(std::string_view name) {
    return name == "cpu_thermal" || name == "cpu-thermal" || name == "soc_thermal" || name == "cpu0_thermal";
}

} // namespace

// Each byte is judged alone, so a multi-byte UTF-8 character becomes several underscores before
// the trim.
std::string cleanSensorName(std::string_view text) {
    std::string name;
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' || c == '_';
        name += kept ? c : '_';
    }
    const auto first = name.find_first_not_of('_');
    // Text that is empty or all replaced characters gives an empty name; "  Package id 0 " becomes
    // "__package_id_0_" and is trimmed to "package_id_0".
    if (first == std::string::npos) return {};
    return name.substr(first, name.find_last_not_of('_') - first + 1);
}

// NaN fails both comparisons, so it is never sensible.
bool sensibleCelsius(double celsius) { return celsius >= lowestCelsius && celsius <= highestCelsius; }

std::optional<double> sensibleLimit(std::optional<double> celsius) {
    // The negated form also rejects NaN; 0 and anything above 150 give no limit.
    if (!celsius || !(*celsius > 0 && *celsius <= highestCelsius)) return std::nullopt;
    return celsius;
}

bool sensibleRpm(double rpm) { return rpm >= 0 && rpm <= highestRpm; }

std::optional<double> hottestPackageCelsius(std::span<const Temperature> temperatures,
                                            std::span<const ThermalZone> zones) {
    using Rule = bool (*)(const SensorInput&);
    // Order is priority, not heat: the first rule that picks any temperature wins, so Tdie at 60
    // beats Tctl at 70, giving 60.
    const Rule rules[] = {
        [](const SensorInput& in) { return in.chipName == "coretemp" && startsWith(in.label, "Package id"); },
        [](const SensorInput& in) { return isAmdChip(in.chipName) && in.label == "Tdie"; },
        [](const SensorInput& in) { return isAmdChip(in.chipName) && in.label == "Tctl"; },
        [](const SensorInput& in) { return in.chipName == "coretemp" && startsWith(in.label, "Core"); },
        [](const SensorInput& in) { return isSocChip(in.chipName); },
    };
    for (const auto rule : rules)
        if (const auto hottest = hottestOf(temperatures, rule)) return hottest;
    std::optional<double> hottest;
    for (const auto& zone : zones) {
        const bool processor =
            isSocChip(zone.type) || zone.type == "x86_pkg_temp" || containsWithoutCase(zone.zone, "cpu");
        if (processor) hottest = std::max(hottest.value_or(zone.celsius), zone.celsius);
    }
    return hottest;
}

BatteryState batteryStateFromStatus(std::string_view status) {
    if (status == "Charging") return BatteryState::charging;
    if (status == "Discharging") return BatteryState::discharging;
    if (status == "Not charging") return BatteryState::notCharging;
    if (status == "Full") return BatteryState::full;
    return BatteryState::unknown;
}

std::string_view statusWordOf(BatteryState state) {
    switch (state) {
    case BatteryState::charging:
        return "Charging";
    case BatteryState::discharging:
        return "Discharging";
    case BatteryState::notCharging:
        return "Not charging";
    case BatteryState::full:
        return "Full";
    case BatteryState::unknown:
        break;
    }
    return "Unknown";
}

std::string PowerSupply::fact(std::string_view key) const {
    // The first pair with the key wins; a missing key gives an empty string.
    const auto found = std::ranges::find(facts, key, [](const auto& pair) { return std::string_view(pair.first); });
    return found == facts.end() ? std::string() : found->second;
}

// A battery with no scope fact counts as a system battery, because the empty string is not
// "Device".
bool PowerSupply::isSystemBattery() const { return fact("type") == "Battery" && fact("scope") != "Device"; }

std::vector<PowerSupply> suppliesFromPowerStatus(const PowerStatusBytes& status) {
    constexpr std::uint8_t charging = 8, noBattery = 128, unknownFlag = 255;
    std::vector<PowerSupply> supplies;
    // A line status of 255 adds no "ac" entry at all.
    const bool mainsKnown = status.acLineStatus == 0 || status.acLineStatus == 1;
    if (mainsKnown) {
        PowerSupply mains{"ac", {}, BatteryState::unknown, {{"type", "Mains"}}};
        mains.figures.set(SupplyFigure::online, status.acLineStatus);
        supplies.push_back(std::move(mains));
    }
    // The no-battery bit is only trusted when the flag is not 255, since 255 sets every bit.
    const bool noneThere = status.batteryFlag != unknownFlag && (status.batteryFlag & noBattery) != 0;
    const bool percentKnown = status.batteryLifePercent <= 100;
    // An unknown flag with a percent of 255 drops the battery, but an unknown flag with 80 % keeps
    // it.
    if (noneThere || (status.batteryFlag == unknownFlag && !percentKnown)) return supplies;

    PowerSupply battery{"battery", {}, BatteryState::unknown, {}};
    // The charging bit is checked first; on mains at 100 % the state is full, at 80 % notCharging,
    // and with the line unknown and no charging bit it stays unknown.
    if (status.batteryFlag != unknownFlag && (status.batteryFlag & charging) != 0)
        battery.state = BatteryState::charging;
    else if (status.acLineStatus == 0)
        battery.state = BatteryState::discharging;
    else if (status.acLineStatus == 1 && status.batteryLifePercent == 100)
        battery.state = BatteryState::full;
    else if (status.acLineStatus == 1 && percentKnown)
        battery.state = BatteryState::notCharging; // on mains, neither charging nor full: held back
    if (percentKnown) battery.figures.set(SupplyFigure::capacityPercent, status.batteryLifePercent);
    // Seconds left are only given while discharging, and never when they read 0xFFFFFFFF.
    if (status.batteryLifeTime != 0xFFFFFFFF && battery.state == BatteryState::discharging)
        battery.figures.set(SupplyFigure::timeToEmptySeconds, status.batteryLifeTime);
    battery.figures.set(SupplyFigure::present, 1);
    // "status" is listed before "type" to keep the facts in name order.
    battery.facts = {{"status", std::string(statusWordOf(battery.state))}, {"type", "Battery"}};
    supplies.push_back(std::move(battery));
    return supplies;
}

bool counterAnswered(std::uint32_t status) { return status == 0 || status == 1; }

std::optional<double> zoneCelsiusFromCounter(std::uint32_t status, double value, bool highPrecision) {
    // A value of 0 or below, or one that is not finite, is rejected before the kelvin conversion.
    if (!counterAnswered(status) || !std::isfinite(value) || value <= 0) return std::nullopt;
    // For example, a high-precision value of 3031 becomes 303.1 K, which is 29.95 °C.
    const double celsius = (highPrecision ? value / 10 : value) - zeroCelsiusInKelvin;
    if (!sensibleCelsius(celsius)) return std::nullopt;
    return std::round(celsius * 100) / 100; // the counter's own precision, without 273.15's float tail
}

void ZoneHistory::remember(Clock::time_point at, double celsius) {
    if (!first_) {
        firstSeen_ = at;
        first_ = celsius;
    }
    // The first value is never replaced; one differing reading sets changed_ for good.
    changed_ = changed_ || celsius != *first_;
}

ZoneVerdict ZoneHistory::verdict(Clock::time_point now) const {
    if (changed_) return ZoneVerdict::shown;
    // Unchanged since t: at t+30 s the zone is watching, and at t+61 s it is fixed.
    return first_ && now - firstSeen_ < window ? ZoneVerdict::watching : ZoneVerdict::fixed;
}

} // namespace sysinfo
