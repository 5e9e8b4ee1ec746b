// /sys/class/hwmon (drivers/hwmon/hwmon.c, Documentation/hwmon/sysfs-interface.rst),
// /sys/class/thermal (drivers/thermal/thermal_sysfs.c), /sys/class/power_supply
// (drivers/power/supply/power_supply_sysfs.c) and each device's power/runtime_status
// (drivers/base/power/sysfs.c).
// Stands in for the "Thermal Zone Information" counters and GetSystemPowerStatus: each monitor
// chip's temperatures (temp*_input, millidegrees) with their label, max and crit, and its fans
// (fan*_input, min); the thermal zones, which a chip may show again; each power supply's figures and
// words. A chip is named as node_exporter names it, by the parent folder and name of its device
// ("platform_coretemp_0"), else by its name file; one with neither is left out, since its hwmonN
// changes from boot to boot. A chip or supply whose device, or a device above it, is in runtime
// suspend is left unread: reading would wake it (a discrete GPU, a disk spun down). Drivers from before the hwmon class
// keep their attribute files in the device's folder, which is looked in where the chip's own has none.
#include "sysinfo/sensors.h"
#include "counter_parsers.h"
#include "sensor_rules.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <map>
#include <ranges>
#include <tuple>

namespace sysinfo {
namespace {

// A path with "." and ".." taken lexically; a relative one stays relative, with its leading "..".
std::string lexical(std::string_view path) {
    const bool absolute = path.starts_with('/');
    std::vector<std::string_view> parts;
    for (const auto part : std::views::split(path, '/')) {
        const std::string_view name(part.begin(), part.end());
        if (name == ".." && !parts.empty() && parts.back() != "..")
            parts.pop_back();
        else if (name == ".." && !absolute)
            parts.push_back(name);
        else if (!name.empty() && name != "." && name != "..")
            parts.push_back(name);
    }
    std::string clean;
    for (const auto name : parts) {
        if (absolute || !clean.empty()) clean += '/';
        clean += name;
    }
    return clean.empty() ? std::string(absolute ? "/" : ".") : clean;
}

// Where a sysfs link leads: its target joined to the link's folder, taken lexically. The device
// tree holds real folders only, so the class entry's link and the device link are all there is to
// follow: two readlinks, where realpath(3) asks about every component of the path. The path itself
// where it is no link; none where it does not exist.
std::optional<std::string> followed(const std::string& path) {
    std::array<char, PATH_MAX> target;
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return errno == EINVAL ? std::optional(lexical(path)) : std::nullopt;
    const std::string_view link(target.data(), static_cast<std::size_t>(length));
    if (link.starts_with('/')) return lexical(link);
    return lexical(path.substr(0, path.rfind('/') + 1) + std::string(link));
}

class Folder {
public:
    explicit Folder(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    explicit operator bool() const { return static_cast<bool>(fd_); }
    std::optional<std::string> text(const char* name) const { return attributeAt(fd_.get(), name); }
    std::optional<double> number(const char* name) const {
        const auto value = text(name);
        return value ? parseNumber(*value) : std::nullopt;
    }

private:
    FileDescriptor fd_;
};

// Runtime PM's "suspended" (or on its way there), of the device or of one it hangs from (the PCI
// bridge of a GPU, the host of a disk): a read of its sensors would wake it, or the bus to it.
// `devices` is the system's /sys/devices, where the walk up stops.
bool asleep(std::string path, std::string_view devices) {
    while (path.starts_with(devices) && path.size() > devices.size() + 1) {
        const FileDescriptor status(::open((path + "/power/runtime_status").c_str(), O_RDONLY | O_CLOEXEC));
        std::array<char, 32> word;
        const ssize_t got = status ? ::read(status.get(), word.data(), word.size()) : -1;
        const std::string_view text(word.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
        if (text.starts_with("suspended") || text.starts_with("suspending")) return true;
        path.resize(path.rfind('/'));
    }
    return false;
}

// "temp3_input" → {"temp", 3, "input"}.
struct AttributeName {
    std::string_view kind;
    unsigned number = 0;
    std::string_view item;
};
std::optional<AttributeName> splitAttribute(std::string_view name) {
    for (const std::string_view kind : {"temp", "fan"}) {
        if (!name.starts_with(kind)) continue;
        const auto underscore = name.find('_');
        if (underscore == std::string_view::npos) return std::nullopt;
        const auto number = parseUnsigned(name.substr(kind.size(), underscore - kind.size()));
        if (!number || *number > 1000) return std::nullopt;
        return AttributeName{kind, static_cast<unsigned>(*number), name.substr(underscore + 1)};
    }
    return std::nullopt;
}

// A chip as found, before its sensors are read.
struct FoundChip {
    SensorChip identity;
    std::string folder;                    // its hwmon folder
    std::optional<std::string> devicePath; // where its device link leads
};

std::optional<FoundChip> findChip(const std::string& entry) {
    const auto folder = followed(entry);
    if (!folder) return std::nullopt;
    FoundChip found{{}, *folder, followed(*folder + "/device")};
    const Folder chipFolder(*folder);
    found.identity.name = chipFolder ? chipFolder.text("name").value_or("") : "";
    if (found.devicePath) {
        const std::string_view path = *found.devicePath;
        const auto slash = path.rfind('/');
        const auto parentSlash = slash == 0 || slash == std::string_view::npos ? slash : path.rfind('/', slash - 1);
        const auto device = cleanSensorName(path.substr(slash + 1));
        const auto parent = parentSlash == std::string_view::npos
                                ? std::string()
                                : cleanSensorName(path.substr(parentSlash + 1, slash - parentSlash - 1));
        found.identity.chip = !parent.empty() && !device.empty() ? parent + "_" + device : device;
    }
    if (found.identity.chip.empty()) found.identity.chip = cleanSensorName(found.identity.name);
    if (found.identity.chip.empty()) return std::nullopt;
    return found;
}

void readChipSensors(const FoundChip& chip, HardwareMonitors& monitors) {
    // Each sensor's attribute files, by item ("input", "label"), with the folder each lies in.
    using Files = std::map<std::string, std::string, std::less<>>;
    std::map<std::tuple<std::string, unsigned>, Files> sensors;
    const auto look = [&](const std::string& folder) {
        forEachEntry(folder, [&](std::string_view name, unsigned char type) {
            const auto attribute = type == DT_DIR || type == DT_LNK ? std::nullopt : splitAttribute(name);
            if (attribute)
                sensors[{std::string(attribute->kind), attribute->number}].try_emplace(std::string(attribute->item),
                                                                                       folder);
        });
    };
    look(chip.folder);
    // Drivers from before the hwmon class kept their files in the device's own folder.
    if (sensors.empty() && chip.devicePath) look(*chip.devicePath);
    std::map<std::string, Folder, std::less<>> opened;
    const auto read = [&](const Files& files, std::string_view kind, unsigned number,
                          std::string_view item) -> std::optional<std::string> {
        const auto found = files.find(item);
        if (found == files.end()) return std::nullopt;
        const auto& folder = opened.try_emplace(found->second, found->second).first->second;
        const auto name = std::string(kind) + std::to_string(number) + "_" + std::string(item);
        return folder ? folder.text(name.c_str()) : std::nullopt;
    };
    const auto number = [&](const Files& files, std::string_view kind, unsigned n, std::string_view item) {
        const auto text = read(files, kind, n, item);
        return text ? parseNumber(*text) : std::nullopt;
    };
    for (const auto& [key, files] : sensors) {
        const auto& [kind, n] = key;
        const auto input = number(files, kind, n, "input");
        if (!input) continue;
        SensorInput in{chip.identity.chip, chip.identity.name, kind + std::to_string(n),
                       read(files, kind, n, "label").value_or("")};
        if (kind == "temp") {
            const double celsius = *input / 1000;
            if (!sensibleCelsius(celsius)) continue;
            const auto limit = [&](std::string_view item) {
                const auto value = number(files, kind, n, item);
                return sensibleLimit(value ? std::optional(*value / 1000) : std::nullopt);
            };
            monitors.temperatures.push_back({std::move(in), celsius, limit("max"), limit("crit")});
        } else {
            if (!sensibleRpm(*input)) continue;
            auto minimum = number(files, kind, n, "min");
            if (minimum && !sensibleRpm(*minimum)) minimum.reset();
            monitors.fans.push_back({std::move(in), *input, minimum});
        }
    }
}

struct ChipScan {
    HardwareMonitors monitors;
    std::vector<FoundChip> found;
};

Result<ChipScan> readMonitors(const System& system) {
    const auto base = underRoot(system, "/sys/class/hwmon");
    std::vector<std::string> entries;
    if (!forEachEntryName(base, [&](std::string_view name) { entries.emplace_back(name); }))
        return std::unexpected("open /sys/class/hwmon: " + errorText(errno));
    const auto devices = lexical(underRoot(system, "/sys/devices"));
    ChipScan scan;
    for (const auto& entry : entries) {
        auto chip = findChip(base + "/" + entry);
        if (!chip) continue;
        chip->identity.asleep = chip->devicePath && asleep(*chip->devicePath, devices);
        scan.found.push_back(std::move(*chip));
    }
    std::ranges::sort(scan.found, {}, [](const FoundChip& chip) { return chip.identity.chip; });
    for (const auto& chip : scan.found) {
        scan.monitors.chips.push_back(chip.identity);
        if (!chip.identity.asleep) readChipSensors(chip, scan.monitors);
    }
    return scan;
}

// The zone types a chip shows: the zone a chip's device is (the thermal core registers one chip per
// zone type, its device the first zone of that type), or, on kernels before that, a chip without a
// device named after the type.
bool coveredByChip(const std::string& zoneType, const std::vector<std::pair<std::string, std::string>>& zoneTypeByPath,
                   const std::vector<FoundChip>& chips) {
    const auto type = cleanSensorName(zoneType);
    for (const auto& chip : chips) {
        if (!chip.devicePath) {
            if (cleanSensorName(chip.identity.name) == type) return true;
            continue;
        }
        for (const auto& [path, otherType] : zoneTypeByPath)
            if (path == *chip.devicePath && cleanSensorName(otherType) == type) return true;
    }
    return false;
}

// node_exporter's zones: each thermal_zoneN with a type, a policy and a temperature. No folder at
// all is no zones.
Result<ThermalZones> readThermalZones(const System& system, const std::vector<FoundChip>& chips) {
    const auto base = underRoot(system, "/sys/class/thermal");
    std::vector<std::string> entries;
    forEachEntryName(base, [&](std::string_view name) {
        if (name.starts_with("thermal_zone") && parseUnsigned(name.substr(12))) entries.emplace_back(name);
    });
    std::ranges::sort(entries, {}, [](const std::string& name) { return parseUnsigned(name.substr(12)).value_or(0); });
    std::vector<std::pair<std::string, std::string>> typeByPath;
    ThermalZones zones;
    for (const auto& entry : entries) {
        const auto path = base + "/" + entry;
        const Folder folder(path);
        if (!folder) continue;
        const auto type = folder.text("type");
        if (!type) continue;
        if (const auto device = followed(path)) typeByPath.emplace_back(*device, *type);
        if (!folder.text("policy")) continue;
        const double celsius = folder.number("temp").value_or(-1000) / 1000;
        if (!sensibleCelsius(celsius)) continue; // a failed read is as good as none
        zones.zones.push_back({entry.substr(12), entry, *type, celsius, false});
    }
    for (auto& zone : zones.zones)
        zone.coveredByChip = coveredByChip(zone.type, typeByPath, chips);
    return zones;
}

struct SupplyNumber {
    const char* file;
    SupplyFigure figure;
    double divisor; // to base units: sysfs gives µWh, µAh, µA, µV and µW
};
constexpr SupplyNumber supplyNumbers[] = {
    {"capacity", SupplyFigure::capacityPercent, 1},
    {"online", SupplyFigure::online, 1},
    {"present", SupplyFigure::present, 1},
    {"cycle_count", SupplyFigure::cycleCount, 1},
    {"energy_now", SupplyFigure::energyNowWh, 1e6},
    {"energy_full", SupplyFigure::energyFullWh, 1e6},
    {"energy_full_design", SupplyFigure::energyFullDesignWh, 1e6},
    {"charge_now", SupplyFigure::chargeNowAh, 1e6},
    {"charge_full", SupplyFigure::chargeFullAh, 1e6},
    {"charge_full_design", SupplyFigure::chargeFullDesignAh, 1e6},
    {"current_now", SupplyFigure::currentAmperes, 1e6},
    {"voltage_now", SupplyFigure::voltageVolts, 1e6},
    {"power_now", SupplyFigure::powerWatts, 1e6},
    {"time_to_empty_now", SupplyFigure::timeToEmptySeconds, 1},
    {"time_to_full_now", SupplyFigure::timeToFullSeconds, 1},
};
// In name order, as the facts are listed.
constexpr const char* supplyWords[] = {"capacity_level", "charge_type", "health",        "manufacturer",
                                       "model_name",     "scope",       "serial_number", "status",
                                       "technology",     "type",        "usb_type"};

std::optional<PowerSupply> readSupply(const std::string& entry, std::string name, std::string_view devices) {
    const auto found = followed(entry);
    if (!found) return std::nullopt;
    if (const auto device = followed(*found + "/device"); device && asleep(*device, devices)) return std::nullopt;
    const std::string& path = *found;
    std::vector<std::string> files;
    if (!forEachEntryName(path, [&](std::string_view file) { files.emplace_back(file); })) return std::nullopt;
    const auto has = [&](std::string_view file) { return std::ranges::find(files, file) != files.end(); };
    const Folder folder(path);
    PowerSupply supply{std::move(name), {}, BatteryState::unknown, {}};
    for (const auto& [file, figure, divisor] : supplyNumbers) {
        if (!has(file)) continue;
        const auto value = folder.number(file);
        if (!value) continue;
        if (figure == SupplyFigure::capacityPercent && !(*value >= 0 && *value <= 100)) continue;
        supply.figures.set(figure, *value / divisor);
    }
    for (const char* word : supplyWords) {
        if (!has(word)) continue;
        if (auto value = folder.text(word); value && !value->empty())
            supply.facts.emplace_back(word, std::move(*value));
    }
    if (supply.fact("type") == "Battery") supply.state = batteryStateFromStatus(supply.fact("status"));
    return supply;
}

Result<std::vector<PowerSupply>> readPowerSupplies(const System& system) {
    const auto base = underRoot(system, "/sys/class/power_supply");
    std::vector<std::string> entries;
    if (!forEachEntryName(base, [&](std::string_view name) { entries.emplace_back(name); }))
        return std::unexpected("open /sys/class/power_supply: " + errorText(errno));
    std::ranges::sort(entries);
    const auto devices = lexical(underRoot(system, "/sys/devices"));
    std::vector<PowerSupply> supplies;
    for (auto& entry : entries)
        if (auto supply = readSupply(base + "/" + entry, entry, devices)) supplies.push_back(std::move(*supply));
    return supplies;
}

} // namespace

SensorReading readSensors(const System& system) {
    SensorReading reading;
    reading.taken = std::chrono::steady_clock::now();
    std::vector<FoundChip> chips;
    reading.monitors = timed([&]() -> Result<HardwareMonitors> {
        auto scan = readMonitors(system);
        if (!scan) return std::unexpected(scan.error());
        chips = std::move(scan->found);
        return std::move(scan->monitors);
    });
    reading.thermalZones = timed([&] { return readThermalZones(system, chips); });
    reading.powerSupplies = timed([&] { return readPowerSupplies(system); });
    const auto& monitors = *reading.monitors.value;
    const auto& zones = *reading.thermalZones.value;
    reading.packageCelsius =
        hottestPackageCelsius(monitors ? std::span(monitors->temperatures) : std::span<const Temperature>(),
                              zones ? std::span(zones->zones) : std::span<const ThermalZone>());
    return reading;
}

} // namespace sysinfo
