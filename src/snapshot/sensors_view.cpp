#include "snapshot/sensors_view.h"

#include "handoff/awaiting.h"
#include "snapshot/json_writer.h"

#include <algorithm>
#include <cmath>

namespace snapshot {
namespace {

using sysinfo::BatteryState;
using sysinfo::SupplyFigure;

// Builds one object; a figure that is not a finite number is left out.
class Object {
public:
    explicit Object(std::string& out) : out_(out) { out_ += '{'; }
    ~Object() { out_ += '}'; }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    std::string& key(std::string_view name) {
        if (!first_) out_ += ',';
        first_ = false;
        out_ += '"';
        out_ += name;
        out_ += "\":";
        return out_;
    }
    void text(std::string_view name, std::string_view value) { json::appendString(key(name), value); }
    void number(std::string_view name, std::optional<double> value) {
        if (value && std::isfinite(*value)) (void)json::appendFloat(key(name), *value);
    }
    void numberOrNull(std::string_view name, std::optional<double> value) {
        if (value && std::isfinite(*value))
            number(name, value);
        else
            key(name) += "null";
    }

private:
    std::string& out_;
    bool first_ = true;
};

template <class Items, class Write> void array(std::string& out, const Items& items, Write write) {
    out += '[';
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ',';
        first = false;
        write(out, item);
    }
    out += ']';
}

struct ShownTemperature {
    std::string chip, name, label;
    double celsius = 0;
    std::optional<double> max, crit;
};

// The chips' temperatures, and the zones no chip shows, hottest first.
std::vector<ShownTemperature> temperaturesOf(const sysinfo::SensorReading& reading) {
    std::vector<ShownTemperature> shown;
    if (reading.monitors.value && *reading.monitors.value)
        for (const auto& t : (*reading.monitors.value)->temperatures)
            shown.push_back({t.input.chip, t.input.chipName, t.input.label.empty() ? t.input.sensor : t.input.label,
                             t.celsius, t.maxCelsius, t.critCelsius});
    if (reading.thermalZones.value && *reading.thermalZones.value)
        for (const auto& zone : (*reading.thermalZones.value)->zones)
            if (!zone.coveredByChip) shown.push_back({zone.device, zone.type, "", zone.celsius, {}, {}});
    std::ranges::stable_sort(shown, std::greater<>(), &ShownTemperature::celsius);
    return shown;
}

std::optional<double> figure(const sysinfo::PowerSupply& supply, SupplyFigure which) {
    return supply.figures.has(which) ? std::optional(supply.figures[which]) : std::nullopt;
}

std::optional<double> ratioPercent(std::optional<double> now, std::optional<double> full) {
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
    return "unknown";
}

void writeBattery(std::string& out, const sysinfo::PowerSupply& battery) {
    const auto energy = figure(battery, SupplyFigure::energyNowWh);
    const auto full = figure(battery, SupplyFigure::energyFullWh);
    const auto charge = figure(battery, SupplyFigure::chargeNowAh);
    const auto current = figure(battery, SupplyFigure::currentAmperes);
    auto power = figure(battery, SupplyFigure::powerWatts);
    if (const auto volts = figure(battery, SupplyFigure::voltageVolts); !power && current && volts)
        power = *current * *volts;
    auto percent = figure(battery, SupplyFigure::capacityPercent);
    if (!percent) percent = ratioPercent(energy, full);
    if (!percent) percent = ratioPercent(charge, figure(battery, SupplyFigure::chargeFullAh));
    // Seconds left while discharging: the battery's own estimate, else what is left at the present draw.
    std::optional<double> left;
    if (battery.state == BatteryState::discharging) {
        left = figure(battery, SupplyFigure::timeToEmptySeconds);
        if (!left && energy && power && *power > 0) left = std::round(*energy / *power * 3600);
        if (!left && charge && current && *current > 0) left = std::round(*charge / *current * 3600);
    }
    Object object(out);
    object.text("name", battery.name);
    object.numberOrNull("percent", percent);
    object.text("state", stateName(battery.state));
    object.number("powerWatts", power);
    object.number("energyWh", energy);
    object.number("fullWh", full);
    object.number("secondsLeft", left);
}

void writeRoot(std::string& out, const sysinfo::SensorReading& reading) {
    Object root(out);
    array(root.key("temperatures"), temperaturesOf(reading), [](std::string& text, const ShownTemperature& t) {
        Object object(text);
        object.text("chip", t.chip);
        object.text("name", t.name);
        object.text("label", t.label);
        object.number("celsius", t.celsius);
        object.number("maxCelsius", t.max);
        object.number("critCelsius", t.crit);
    });
    const auto* monitors = reading.monitors.value && *reading.monitors.value ? &**reading.monitors.value : nullptr;
    const std::vector<sysinfo::Fan> noFans;
    array(root.key("fans"), monitors ? monitors->fans : noFans, [](std::string& text, const sysinfo::Fan& fan) {
        Object object(text);
        object.text("chip", fan.input.chip);
        object.text("name", fan.input.chipName);
        object.text("label", fan.input.label.empty() ? fan.input.sensor : fan.input.label);
        object.number("rpm", fan.rpm);
        object.number("minRpm", fan.minRpm);
    });
    root.numberOrNull("packageCelsius", reading.packageCelsius);

    std::vector<sysinfo::PowerSupply> batteries;
    std::optional<bool> onMains;
    if (reading.powerSupplies.value && *reading.powerSupplies.value) {
        for (const auto& supply : **reading.powerSupplies.value) {
            if (supply.isSystemBattery()) batteries.push_back(supply);
            // A USB-C charger is the machine's mains too, where it powers the machine (not a mouse).
            const bool external =
                supply.fact("type") == "Mains" || (supply.fact("type") == "USB" && supply.fact("scope") != "Device");
            if (external && supply.figures.has(SupplyFigure::online))
                onMains = onMains.value_or(false) || supply.figures[SupplyFigure::online] == 1;
        }
    }
    array(root.key("batteries"), batteries, writeBattery);
    root.key("acOnline") += onMains ? (*onMains ? "true" : "false") : "null";

    std::vector<sysinfo::SensorChip> asleep;
    if (monitors) std::ranges::copy_if(monitors->chips, std::back_inserter(asleep), &sysinfo::SensorChip::asleep);
    array(root.key("asleep"), asleep, [](std::string& text, const sysinfo::SensorChip& chip) {
        Object object(text);
        object.text("chip", chip.chip);
        object.text("name", chip.name);
    });
    const auto watching =
        reading.thermalZones.value && *reading.thermalZones.value ? (*reading.thermalZones.value)->watching : 0;
    json::appendInteger(root.key("watching"), static_cast<std::uint64_t>(watching));
}

} // namespace

boost::asio::awaitable<sysinfo::SensorReading> collectSensors(const CollectorContext& context) {
    // Named, not a temporary in the awaited call: g++ 12 destroys such a temporary twice.
    auto read = [&context] { return sysinfo::readSensors(context.system); };
    co_return co_await handoff::onPool(context.blockingWork, std::move(read));
}

std::string encodeSensors(const sysinfo::SensorReading& reading) {
    std::string out;
    out.reserve(1024);
    writeRoot(out, reading);
    return out;
}

} // namespace snapshot
