/*
 * Builds the sensors JSON: collectSensors reads the sensors on the blocking pool, and
 * encodeSensors writes the reading as one object through json::ObjectWriter. writeRoot emits
 * temperatures, fans, package temperature, batteries, mains state, sleeping chips and a watching
 * count in a fixed order, closing each array before opening the next. temperaturesOf merges chip
 * temperatures with the zones no chip covers. writeBattery fills gaps in a battery's figures from
 * the ones it has. A part missing from the reading gives an empty array or a null value rather
 * than an error.
 */
#include "snapshot/sensors_view.h"

#include "handoff/awaiting.h"
#include "snapshot/json_writer.h"

#include <algorithm>
#include <cmath>

namespace snapshot {
namespace {

using sysinfo::BatteryState;
using sysinfo::SupplyFigure;

struct ShownTemperature {
    std::string chip, name, label;
    double celsius = 0;
    std::optional<double> max, crit;
};

// The chips' temperatures, and the zones no chip shows, hottest first.
std::vector<ShownTemperature> temperaturesOf(const sysinfo::SensorReading& reading) {
    std::vector<ShownTemperature> shown;
    if (const auto* monitors = sysinfo::valueOf(reading.monitors))
        for (const auto& t : monitors->temperatures)
            shown.push_back({t.input.chip, t.input.chipName, t.input.label.empty() ? t.input.sensor : t.input.label,
                             t.celsius, t.maxCelsius, t.critCelsius});
    if (const auto* zones = sysinfo::valueOf(reading.thermalZones))
        for (const auto& zone : zones->zones)
            if (!zone.coveredByChip) shown.push_back({zone.device, zone.type, "", zone.celsius, {}, {}});
    // The stable sort keeps equal temperatures in gathering order, chips before zones.
    std::ranges::stable_sort(shown, std::greater<>(), &ShownTemperature::celsius);
    return shown;
}

std::optional<double> figure(const sysinfo::PowerSupply& supply, SupplyFigure which) {
    return supply.figures.has(which) ? std::optional(supply.figures[which]) : std::nullopt;
}

std::optional<double> ratioPercent(std::optional<double> now, std::optional<double> full) {
    // A zero, negative or NaN full value gives no ratio. Example: now 30 and full 60 give 50, and
    // a now above full is capped at 100.
    if (!now || !full || !(*full > 0)) return std::nullopt;
    return std::clamp(*now / *full * 100, 0.0, 100.0);
}

std::string_view stateName(BatteryState state) {
    switch (state) {
    case BatteryState::charging:
        return "charging";
    case BatteryState::discharging:
        return "discharging";
    case BatteryState::notCharging:
        return "notCharging";
    case BatteryState::full:
        return "full";
    case BatteryState::unknown:
        break;
    }
    // unknown and any value outside the listed cases share this name.
    return "unknown";
}

void writeBattery(json::ObjectWriter object, const sysinfo::PowerSupply& battery) {
    const auto energy = figure(battery, SupplyFigure::energyNowWh);
    const auto full = figure(battery, SupplyFigure::energyFullWh);
    const auto charge = figure(battery, SupplyFigure::chargeNowAh);
    const auto current = figure(battery, SupplyFigure::currentAmperes);
    auto power = figure(battery, SupplyFigure::powerWatts);
    if (const auto volts = figure(battery, SupplyFigure::voltageVolts); !power && current && volts)
        power = *current * *volts;
    auto percent = figure(battery, SupplyFigure::capacityPercent);
    // The battery's own capacity comes first, then energy now over full energy, then charge now
    // over full charge.
    if (!percent) percent = ratioPercent(energy, full);
    if (!percent) percent = ratioPercent(charge, figure(battery, SupplyFigure::chargeFullAh));
    // Seconds left while discharging: the battery's own estimate, else what is left at the present draw.
    std::optional<double> left;
    if (battery.state == BatteryState::discharging) {
        left = figure(battery, SupplyFigure::timeToEmptySeconds);
        // Example: 30 Wh at 15 W gives 2 hours, rounded to 7200 seconds. A battery that is not
        // discharging never gets seconds left.
        if (!left && energy && power && *power > 0) left = std::round(*energy / *power * 3600);
        if (!left && charge && current && *current > 0) left = std::round(*charge / *current * 3600);
    }
    object.string("name", battery.name);
    object.numberOrNull("percent", percent);
    object.string("state", stateName(battery.state));
    object.optionalNumber("powerWatts", power);
    object.optionalNumber("energyWh", energy);
    object.optionalNumber("fullWh", full);
    object.optionalNumber("secondsLeft", left);
    // The object is closed here, after its last field, because the writer was handed over by
    // value.
    object.close();
}

void writeRoot(std::string& out, const sysinfo::SensorReading& reading) {
    json::ObjectWriter root(out);
    auto temperatures = root.array("temperatures");
    for (const auto& t : temperaturesOf(reading)) {
        auto object = temperatures.object();
        object.string("chip", t.chip);
        object.string("name", t.name);
        object.string("label", t.label);
        object.optionalNumber("celsius", t.celsius);
        object.optionalNumber("maxCelsius", t.max);
        object.optionalNumber("critCelsius", t.crit);
        object.close();
    }
    temperatures.close();
    const auto* monitors = sysinfo::valueOf(reading.monitors);
    auto fans = root.array("fans");
    if (monitors) {
        for (const auto& fan : monitors->fans) {
            auto object = fans.object();
            object.string("chip", fan.input.chip);
            object.string("name", fan.input.chipName);
            object.string("label", fan.input.label.empty() ? fan.input.sensor : fan.input.label);
            object.optionalNumber("rpm", fan.rpm);
            object.optionalNumber("minRpm", fan.minRpm);
            object.close();
        }
    }
    fans.close();
    root.numberOrNull("packageCelsius", reading.packageCelsius);

    // This stays empty when no external supply reports online, so acOnline can be null. It becomes
    // true once any supply reports 1, and it is false only if every reporting supply shows
    // something else.
    std::optional<bool> onMains;
    auto batteries = root.array("batteries");
    if (const auto* supplies = sysinfo::valueOf(reading.powerSupplies)) {
        for (const auto& supply : *supplies) {
            // Only system batteries are listed, but every supply is still checked as a possible
            // mains source.
            if (supply.isSystemBattery()) writeBattery(batteries.object(), supply);
            // A USB-C charger is the machine's mains too, where it powers the machine (not a mouse).
            const bool external =
                supply.fact("type") == "Mains" || (supply.fact("type") == "USB" && supply.fact("scope") != "Device");
            if (external && supply.figures.has(SupplyFigure::online))
                onMains = onMains.value_or(false) || supply.figures[SupplyFigure::online] == 1;
        }
    }
    batteries.close();
    root.booleanOrNull("acOnline", onMains);

    auto asleep = root.array("asleep");
    if (monitors) {
        for (const auto& chip : monitors->chips) {
            if (!chip.asleep) continue;
            auto object = asleep.object();
            object.string("chip", chip.chip);
            object.string("name", chip.name);
            object.close();
        }
    }
    asleep.close();
    const auto* zones = sysinfo::valueOf(reading.thermalZones);
    // Without a thermal zone reading the count is written as 0.
    const auto watching = zones != nullptr ? zones->watching : 0;
    root.integer("watching", watching);
    root.close();
}

} // namespace

boost::asio::awaitable<sysinfo::SensorReading> collectSensors(const CollectorContext& context) {
    // Named, not a temporary in the awaited call: g++ 12 destroys such a temporary twice.
    auto read = [&context] { return sysinfo::readSensors(context.system); };
    co_return co_await handoff::onPool(context.blockingWork, std::move(read));
}

std::string encodeSensors(const sysinfo::SensorReading& reading) {
    std::string out;
    // This is only a starting capacity; the string grows for larger readings.
    out.reserve(1024);
    writeRoot(out, reading);
    return out;
}

} // namespace snapshot
