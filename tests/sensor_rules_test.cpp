// The sensors facility's decisions, tried with values no test machine can give: which readings make
// sense, which temperature is the processor package's, what Windows' power status bytes say, which
// thermal-zone counters are kept and how a zone's values over a minute decide whether it is shown.
// Built and run on every OS (under Wine for the Windows build).
#include "sensor_rules.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace sysinfo;
using namespace std::chrono_literals;

// The bounds are inclusive: -40 and 150 °C pass while -40.5 and 150.1 fail. The ThinkPad's -128,
// the below-absolute-zero -273.2 and NaN are all rejected, so the check must turn NaN away rather
// than let it slip past the comparisons.
TEST(SensorSense, PhysicalLimitsOfTemperaturesLimitsAndFans) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<double, bool> celsius[] = {{-40, true},     {-40.5, false}, {150, true}, {150.1, false},
                                               {-273.2, false}, {-128, false},  {0, true},   {nan, false}};
    for (const auto& [value, sensible] : celsius)
        EXPECT_EQ(sensibleCelsius(value), sensible) << value;
    // A kept limit comes back as the same value and a rejected one as nullopt: 100 survives, while
    // 0, -5, 255 and an absent limit all give nullopt.
    const std::pair<std::optional<double>, std::optional<double>> limits[] = {
        {100.0, 100.0}, {0.0, std::nullopt}, {-5.0, std::nullopt}, {255.0, std::nullopt}, {std::nullopt, std::nullopt}};
    for (const auto& [value, kept] : limits)
        EXPECT_EQ(sensibleLimit(value), kept) << value.value_or(-1);
    // A stopped fan at 0 rpm is sensible, and so is 50,000. 50,001, negative speeds and 131,070
    // (twice 65,535) are not.
    const std::pair<double, bool> rpm[] = {
        {0, true}, {50'000, true}, {50'001, false}, {-1, false}, {65'535 * 2, false}};
    for (const auto& [value, sensible] : rpm)
        EXPECT_EQ(sensibleRpm(value), sensible) << value;
}

// Letters are lowered and spaces and dots become underscores, while colons stay. Underscores and
// dashes at either end are stripped, so "__x-y__" gives "x_y" and "---" gives an empty name.
TEST(SensorNames, CleanedAsNodeExporterLabelsThem) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Package id 0", "package_id_0"}, {"0000:00:18.3", "0000:00:18_3"}, {"__x-y__", "x_y"}, {"---", ""}};
    for (const auto& [text, clean] : cases)
        EXPECT_EQ(cleanSensorName(text), clean) << text;
}

// Only the chip's name, the label and the value vary between readings, because those are what the
// package rule looks at. The members left empty stay default.
Temperature temperature(std::string chipName, std::string label, double celsius) {
    return {{"chip", std::move(chipName), "temp1", std::move(label)}, celsius, {}, {}};
}

// The cases fix an order of preference. The hottest coretemp "Package id" reading wins (66), even
// over a hotter core at 90. Without one, the hottest core is used. k10temp's Tdie (60) beats Tctl
// (80), and Tctl beats Tccd1. After that come the package zone, then a Windows zone named for the
// CPU, even one cooler than its neighbour (55 against 70).
TEST(SensorPackage, HottestPackageByTheChipsThatKnowIt) {
    struct Case {
        const char* machine;
        std::vector<Temperature> temperatures;
        std::vector<ThermalZone> zones;
        std::optional<double> package;
    };
    // This zone supplies the 58 only in the "package zone only" case. With coretemp package
    // readings present, the answer is still 66.
    const ThermalZone pkgZone{"1", "thermal_zone1", "x86_pkg_temp", 58, false};
    const Case cases[] = {
        {"two Intel packages",
         {temperature("coretemp", "Core 0", 90), temperature("coretemp", "Package id 0", 61),
          temperature("coretemp", "Package id 1", 66)},
         {pkgZone},
         66},
        {"Intel without package sensor",
         {temperature("coretemp", "Core 0", 50), temperature("coretemp", "Core 1", 52)},
         {},
         52},
        {"AMD with Tdie and Tctl (Tctl offset by 20)",
         {temperature("k10temp", "Tctl", 80), temperature("k10temp", "Tdie", 60)},
         {},
         60},
        {"AMD with Tctl only", {temperature("k10temp", "Tctl", 61.25), temperature("k10temp", "Tccd1", 70)}, {}, 61.25},
        {"Raspberry Pi", {temperature("cpu_thermal", "", 47)}, {}, 47},
        {"package zone only", {temperature("nvme", "Composite", 40)}, {pkgZone}, 58},
        {"Windows zone named for the CPU",
         {},
         {{"\\_TZ.CPUZ", "\\_TZ.CPUZ", "acpitz", 55, false}, {"\\_TZ.TZ01", "\\_TZ.TZ01", "acpitz", 70, false}},
         55},
        {"nothing of the processor",
         {temperature("nvme", "Composite", 40), temperature("acpitz", "", 48)},
         {{"0", "thermal_zone0", "acpitz", 48, true}},
         std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hottestPackageCelsius(c.temperatures, c.zones), c.package) << c.machine;
}

TEST(SensorBattery, StateFromSysfsStatusWords) {
    const std::pair<std::string_view, BatteryState> cases[] = {
        {"Charging", BatteryState::charging},        {"Discharging", BatteryState::discharging},
        {"Not charging", BatteryState::notCharging}, {"Full", BatteryState::full},
        {"Unknown", BatteryState::unknown},          {"", BatteryState::unknown}};
    // Each status word maps to a state and back again. The empty word also reads as unknown, but
    // unknown writes back "Unknown", which is why the round trip is skipped for the empty word.
    for (const auto& [word, state] : cases) {
        EXPECT_EQ(batteryStateFromStatus(word), state) << word;
        if (!word.empty()) {
            EXPECT_EQ(statusWordOf(state), word);
        }
    }
}

// The bytes follow Windows' SYSTEM_POWER_STATUS layout: AC line status, battery flag, percent and
// seconds left. In the AC line status and battery flag, 255 means unknown. The cases show the
// rules. A mains status of 255 gives no "ac" supply and an unknown battery state. Flag 128, or
// both flag and percent at 255, gives no battery. On mains without the charging bit, the state is
// full at 100 and notCharging below it.
TEST(SensorBattery, WindowsPowerStatusBytes) {
    struct Case {
        const char* what;
        PowerStatusBytes bytes;
        std::optional<double> online; // of the "ac" supply; none: no such supply
        bool battery;
        BatteryState state;
        std::optional<double> percent, secondsLeft;
    };
    // The all-ones lifetime means no estimate, so the timeToEmptySeconds figure is left unset
    // rather than set to 4294967295.
    constexpr std::uint32_t unknownTime = 0xFFFFFFFF;
    const Case cases[] = {
        {"desktop without battery", {1, 128, 255, unknownTime}, 1, false, {}, {}, {}},
        {"laptop on battery", {0, 1, 81, 9000}, 0, true, BatteryState::discharging, 81, 9000},
        {"low and critical", {0, 2 | 4, 4, 300}, 0, true, BatteryState::discharging, 4, 300},
        {"charging", {1, 8 | 1, 60, unknownTime}, 1, true, BatteryState::charging, 60, {}},
        {"full on mains", {1, 1, 100, unknownTime}, 1, true, BatteryState::full, 100, {}},
        {"held below full on mains", {1, 1, 80, unknownTime}, 1, true, BatteryState::notCharging, 80, {}},
        {"estimate not known yet", {0, 1, 70, unknownTime}, 0, true, BatteryState::discharging, 70, {}},
        {"mains unknown, battery known", {255, 1, 50, unknownTime}, {}, true, BatteryState::unknown, 50, {}},
        {"nothing known", {255, 255, 255, unknownTime}, {}, false, {}, {}, {}},
        {"flag unknown, percent known", {0, 255, 42, unknownTime}, 0, true, BatteryState::discharging, 42, {}},
        {"charging flag with an unknown flag byte is not charging",
         {1, 255, 100, unknownTime},
         1,
         true,
         BatteryState::full,
         100,
         {}},
    };
    for (const auto& c : cases) {
        const auto supplies = suppliesFromPowerStatus(c.bytes);
        const PowerSupply* mains = nullptr;
        const PowerSupply* battery = nullptr;
        // Every supply not named "ac" is taken as the battery. If there were a second one, it
        // would overwrite the first.
        for (const auto& supply : supplies)
            (supply.name == "ac" ? mains : battery) = &supply;
        EXPECT_EQ(mains != nullptr, c.online.has_value()) << c.what;
        if (mains) {
            EXPECT_EQ(mains->figures[SupplyFigure::online], *c.online) << c.what;
            EXPECT_EQ(mains->fact("type"), "Mains") << c.what;
        }
        ASSERT_EQ(battery != nullptr, c.battery) << c.what;
        if (!battery) continue;
        // Every battery built from these bytes counts as the system's own. Its "status" fact is
        // the word its state writes.
        EXPECT_TRUE(battery->isSystemBattery()) << c.what;
        EXPECT_EQ(battery->state, c.state) << c.what;
        EXPECT_EQ(battery->fact("status"), statusWordOf(c.state)) << c.what;
        EXPECT_EQ(battery->figures.has(SupplyFigure::capacityPercent), c.percent.has_value()) << c.what;
        if (c.percent) {
            EXPECT_EQ(battery->figures[SupplyFigure::capacityPercent], *c.percent) << c.what;
        }
        EXPECT_EQ(battery->figures.has(SupplyFigure::timeToEmptySeconds), c.secondsLeft.has_value()) << c.what;
        if (c.secondsLeft) {
            EXPECT_EQ(battery->figures[SupplyFigure::timeToEmptySeconds], *c.secondsLeft) << c.what;
        }
    }
}

TEST(SensorZones, CountersKeptWhereTheyAnswerWithSense) {
    // Only a status of 0 or 1 yields a temperature. Any other status, including the two named
    // failures, yields nullopt whatever the value.
    constexpr std::uint32_t valid = 0, newData = 1, noInstance = 0x800007D1, invalid = 0xC0000BC6;
    struct Case {
        const char* what;
        std::uint32_t status;
        double value;
        bool highPrecision;
        std::optional<double> celsius;
    };
    // Whole kelvin is converted as 300 − 273.15 = 26.85. Tenths are divided first, so 3231 → 323.1
    // K → 49.95. 4500 tenths gives 176.85 °C and 200 K gives -73.15 °C, both outside -40..150, so
    // they are dropped. A raw 0 is dropped too.
    const Case cases[] = {
        {"whole kelvin", valid, 300, false, 26.85},
        {"tenths of a kelvin", newData, 3231, true, 49.95},
        {"no instance", noInstance, 300, false, std::nullopt},
        {"invalid data", invalid, 300, false, std::nullopt},
        {"zero: nothing measured", valid, 0, false, std::nullopt},
        {"beyond sense", valid, 4500, true, std::nullopt},
        {"below sense", valid, 200, false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto celsius = zoneCelsiusFromCounter(c.status, c.value, c.highPrecision);
        ASSERT_EQ(celsius.has_value(), c.celsius.has_value()) << c.what;
        if (celsius) {
            // Kelvin-to-Celsius arithmetic is not exact in binary, hence the tolerance.
            EXPECT_NEAR(*celsius, *c.celsius, 1e-9) << c.what;
        }
    }
}

// A zone is watched until it either changes or spends 60 s unchanged since its first reading. The
// 59 s case is still watching, while 60 s gives fixed. Any change makes it shown for good, even a
// return to the first value. "Fixed" is not final: a fake zone that moves at 123 s is shown.
TEST(SensorZones, ShownOnceSeenToChangeAndHiddenWhileFixedForTheirFirstMinute) {
    using Clock = ZoneHistory::Clock;
    // Readings are offsets from a default-constructed time point.
    const Clock::time_point start{};
    struct Case {
        const char* what;
        std::vector<std::pair<std::chrono::seconds, double>> readings; // after the start
        ZoneVerdict verdict;                                           // after the last reading
    };
    const Case cases[] = {
        {"first reading", {{0s, 27.85}}, ZoneVerdict::watching},
        {"unchanged for 59 s", {{0s, 27.85}, {30s, 27.85}, {59s, 27.85}}, ZoneVerdict::watching},
        {"unchanged for a minute: a fixed fake", {{0s, 27.85}, {30s, 27.85}, {60s, 27.85}}, ZoneVerdict::fixed},
        {"changed within its first minute", {{0s, 40}, {3s, 40.1}}, ZoneVerdict::shown},
        // A real zone at idle holds its value for minutes: once it has moved, it stays.
        {"changed, then still for a minute", {{0s, 40}, {3s, 41}, {64s, 41}}, ZoneVerdict::shown},
        {"changed, then still for an hour", {{0s, 40}, {3s, 41}, {3600s, 41}}, ZoneVerdict::shown},
        {"changed and back to its first value", {{0s, 40}, {3s, 41}, {6s, 40}, {600s, 40}}, ZoneVerdict::shown},
        {"rare readings a minute apart that differ", {{0s, 40}, {300s, 44}}, ZoneVerdict::shown},
        {"rare readings a minute apart, the same", {{0s, 40}, {300s, 40}}, ZoneVerdict::fixed},
        {"a fake that starts to move", {{0s, 40}, {60s, 40}, {120s, 40}, {123s, 40.5}}, ZoneVerdict::shown},
    };
    for (const auto& c : cases) {
        ZoneHistory history;
        for (const auto& [after, celsius] : c.readings)
            history.remember(start + after, celsius);
        // The verdict is asked at the instant of the last reading, so no further time passes
        // before it.
        EXPECT_EQ(history.verdict(start + c.readings.back().first), c.verdict) << c.what;
    }
}

} // namespace
