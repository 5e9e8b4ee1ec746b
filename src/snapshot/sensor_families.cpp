// Monitor chips, thermal zones and power supplies in node_exporter's hwmon, thermal_zone and
// powersupplyclass families.
#include "families.h"

#include <algorithm>

namespace snapshot {
namespace {

using sysinfo::SupplyFigure;

// A family of one sample per item that has the figure.
template <class Item, class Figure, class Labels>
void perItem(Exposition& out, const std::vector<Item>& items, std::string_view name, std::string_view type,
             std::string_view help, Figure figure, Labels labels) {
    // The family header is written lazily, just before the first item that has the figure, so a
    // figure no item has leaves no empty family behind.
    bool any = false;
    for (const auto& item : items) {
        const std::optional<double> value = figure(item);
        if (!value) continue;
        if (!any) out.family(name, type, help);
        any = true;
        // The labels callback returns the same Exposition, so the value is chained after the
        // labels it adds.
        labels(out.start(name), item).value(*value);
    }
}

Exposition& chipAndSensor(Exposition& sample, const sysinfo::SensorInput& input) {
    return sample.label("chip", input.chip).label("sensor", input.sensor);
}

} // namespace

void writeHardwareMonitors(Exposition& out, const sysinfo::HardwareMonitors& monitors) {
    using sysinfo::Fan;
    using sysinfo::Temperature;
    // Families come out in name order: chip names, fan minimum and input, sensor labels, then
    // temperature input, critical and maximum.
    perItem(
        out, monitors.chips, "node_hwmon_chip_names", "gauge", "Annotation metric for human-readable chip names",
        [](const sysinfo::SensorChip& chip) {
            // A chip whose cleaned name is empty gets no annotation sample. The value 1 only marks
            // the chip and its name.
            return sysinfo::cleanSensorName(chip.name).empty() ? std::nullopt : std::optional(1.0);
        },
        [](Exposition& sample, const sysinfo::SensorChip& chip) -> Exposition& {
            return sample.label("chip", chip.chip).label("chip_name", sysinfo::cleanSensorName(chip.name));
        });
    const auto byTemperature = [](Exposition& sample, const Temperature& item) -> Exposition& {
        return chipAndSensor(sample, item.input);
    };
    const auto byFan = [](Exposition& sample, const Fan& item) -> Exposition& {
        return chipAndSensor(sample, item.input);
    };
    perItem(
        out, monitors.fans, "node_hwmon_fan_min_rpm", "gauge", "Hardware monitor for fan revolutions per minute (min)",
        [](const Fan& fan) { return fan.minRpm; }, byFan);
    perItem(
        out, monitors.fans, "node_hwmon_fan_rpm", "gauge", "Hardware monitor for fan revolutions per minute (input)",
        [](const Fan& fan) { return std::optional(fan.rpm); }, byFan);

    // Each labelled input once, temperatures and fans alike, in the chips' order.
    std::vector<const sysinfo::SensorInput*> labelled;
    for (const auto& t : monitors.temperatures)
        if (!t.input.label.empty()) labelled.push_back(&t.input);
    for (const auto& fan : monitors.fans)
        if (!fan.input.label.empty()) labelled.push_back(&fan.input);
    // The stable sort by chip keeps, within each chip, temperatures ahead of fans and each list in
    // its own order.
    std::ranges::stable_sort(labelled, {}, [](const sysinfo::SensorInput* input) { return input->chip; });
    // The header is written only when at least one labelled input exists, like perItem's lazy
    // header.
    if (!labelled.empty()) out.family("node_hwmon_sensor_label", "gauge", "Label for given chip and sensor");
    for (const auto* input : labelled)
        chipAndSensor(out.start("node_hwmon_sensor_label"), *input).label("label", input->label).value(1);

    perItem(
        out, monitors.temperatures, "node_hwmon_temp_celsius", "gauge", "Hardware monitor for temperature (input)",
        [](const Temperature& t) { return std::optional(t.celsius); }, byTemperature);
    perItem(
        out, monitors.temperatures, "node_hwmon_temp_crit_celsius", "gauge", "Hardware monitor for temperature (crit)",
        [](const Temperature& t) { return t.critCelsius; }, byTemperature);
    perItem(
        out, monitors.temperatures, "node_hwmon_temp_max_celsius", "gauge", "Hardware monitor for temperature (max)",
        [](const Temperature& t) { return t.maxCelsius; }, byTemperature);
}

void writeThermalZones(Exposition& out, const sysinfo::ThermalZones& zones) {
    // Each zone is labelled by its type and zone. Every zone has a temperature, so the family
    // appears whenever any zone exists.
    perItem(
        out, zones.zones, "node_thermal_zone_temp", "gauge", "Zone temperature in Celsius",
        [](const sysinfo::ThermalZone& zone) { return std::optional(zone.celsius); },
        [](Exposition& sample, const sysinfo::ThermalZone& zone) -> Exposition& {
            return sample.label("type", zone.type).label("zone", zone.zone);
        });
}

void writePowerSupplies(Exposition& out, const std::vector<sysinfo::PowerSupply>& supplies) {
    // node_exporter's names, in name order; each family's help is "<name> value of ...".
    constexpr std::pair<std::string_view, SupplyFigure> families[] = {
        {"capacity", SupplyFigure::capacityPercent},
        {"charge_ampere", SupplyFigure::chargeNowAh},
        {"charge_full", SupplyFigure::chargeFullAh},
        {"charge_full_design", SupplyFigure::chargeFullDesignAh},
        {"current_ampere", SupplyFigure::currentAmperes},
        {"cyclecount", SupplyFigure::cycleCount},
        {"energy_full", SupplyFigure::energyFullWh},
        {"energy_full_design", SupplyFigure::energyFullDesignWh},
        {"energy_watthour", SupplyFigure::energyNowWh},
        {"online", SupplyFigure::online},
        {"power_watt", SupplyFigure::powerWatts},
        {"present", SupplyFigure::present},
        {"time_to_empty_seconds", SupplyFigure::timeToEmptySeconds},
        {"time_to_full_seconds", SupplyFigure::timeToFullSeconds},
        {"voltage_volt", SupplyFigure::voltageVolts}};
    const auto bySupply = [](Exposition& sample, const sysinfo::PowerSupply& supply) -> Exposition& {
        return sample.label("power_supply", supply.name);
    };
    std::string name, help;
    // There is one family per suffix. A supply lacking the figure is skipped, and a figure no
    // supply has produces no family. The name and help strings are rebuilt on each pass.
    for (const auto& [suffix, figure] : families) {
        name = "node_power_supply_";
        name += suffix;
        // Example: the suffix capacity gives the help text "capacity value of
        // /sys/class/power_supply/<power_supply>."
        help = std::string(suffix) + " value of /sys/class/power_supply/<power_supply>.";
        perItem(
            out, supplies, name, "gauge", help,
            [figure](const sysinfo::PowerSupply& supply) {
                return supply.figures.has(figure) ? std::optional(supply.figures[figure]) : std::nullopt;
            },
            bySupply);
    }
    // With no supplies the info family is not written; otherwise every supply gets one info
    // sample, even one with no facts.
    if (supplies.empty()) return;
    out.family("node_power_supply_info", "gauge", "info of /sys/class/power_supply/<power_supply>.");
    for (const auto& supply : supplies) {
        // The facts are copied, so adding the power_supply label leaves the supply untouched.
        // Sorting the pairs orders the labels by key, then by value.
        auto labels = supply.facts;
        labels.emplace_back("power_supply", supply.name);
        std::ranges::sort(labels);
        auto& sample = out.start("node_power_supply_info");
        for (const auto& [key, value] : labels)
            sample.label(key, value);
        sample.value(1);
    }
}

} // namespace snapshot
