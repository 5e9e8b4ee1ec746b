// Sensors, power supplies and the network tables on the fixture machines: each machine's
// /api/sensors view and its node_exporter families against golden files, what each machine shows
// and leaves out, the naming of chips, the endpoint's headers, and the parsers of the tables.
// The fixture trees write the colons of sysfs device names ("0000:00:18.3") as underscores: a path
// with a colon cannot be checked out on Windows.
#include "handlers/sensors_handler.h"
#include "network_table_parsers.h"
#include "snapshot/metrics.h"
#include "snapshot/sensors_view.h"
#include "support/fixtures.h"
#include "support/temporary_root.h"
#include "support/test_server.h"

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <tuple>

namespace {

using testing_support::expectGolden;
using testing_support::fixturePath;

sysinfo::System machine(const std::string& name) { return {fixturePath("linux/" + name)}; }

// The sensor and network-table families of a machine, through the scrape's own formatter; the
// clock's discipline is the running kernel's and stays out.
std::string families(const sysinfo::System& system) {
    snapshot::MetricsReading reading;
    reading.sensors = sysinfo::readSensors(system);
    reading.networkTables = sysinfo::readNetworkTables(system);
    static const std::regex live(R"((node_time_seconds|node_scrape_collector_duration_seconds\{[^}]*\}) [^\n]+\n)");
    return std::regex_replace(snapshot::formatMetrics(reading, "1.0"), live, "$1 LIVE\n");
}

const std::vector<std::string> machines = {"thinkpad-laptop", "ipmi-server", "kvm-guest", "gaming-desktop"};

TEST(SensorFixtures, MachinesMatchTheirGoldenViewsAndFamilies) {
    for (const auto& name : machines) {
        const auto system = machine(name);
        expectGolden(snapshot::encodeSensors(sysinfo::readSensors(system)) + "\n", "linux/" + name + ".sensors.json");
        expectGolden(families(system), "linux/" + name + ".sensors.metrics.txt");
    }
}

std::vector<std::string> temperatureNames(const sysinfo::SensorReading& reading) {
    std::vector<std::string> names;
    for (const auto& t : (*reading.monitors.value)->temperatures)
        names.push_back(t.input.chip + "/" + t.input.sensor);
    return names;
}

TEST(SensorFixtures, LaptopShowsPackageCoresAndBatteryAndLeavesOutTheMissingSensor) {
    const auto reading = sysinfo::readSensors(machine("thinkpad-laptop"));
    ASSERT_TRUE(reading.monitors.value && *reading.monitors.value);
    // ThinkPads read -128 °C for a sensor that is not fitted: left out, its neighbour kept.
    EXPECT_EQ(
        temperatureNames(reading),
        (std::vector<std::string>{"platform_coretemp_0/temp1", "platform_coretemp_0/temp2", "platform_coretemp_0/temp3",
                                  "platform_thinkpad_hwmon/temp1", "thermal_thermal_zone0/temp1"}));
    const auto& package = (*reading.monitors.value)->temperatures.front();
    EXPECT_EQ(package.input.label, "Package id 0");
    EXPECT_EQ(package.maxCelsius, 100);
    EXPECT_EQ(reading.packageCelsius, 53);
    // The ACPI zone is the acpitz chip's; the package zone has no chip of its own.
    const auto& zones = (*reading.thermalZones.value)->zones;
    ASSERT_EQ(zones.size(), 2u);
    EXPECT_TRUE(zones[0].coveredByChip);
    EXPECT_FALSE(zones[1].coveredByChip);
    EXPECT_EQ(zones[1].type, "x86_pkg_temp");

    const auto& supplies = **reading.powerSupplies.value;
    ASSERT_EQ(supplies.size(), 3u);
    EXPECT_EQ(supplies[1].name, "BAT0");
    EXPECT_EQ(supplies[1].state, sysinfo::BatteryState::discharging);
    EXPECT_TRUE(supplies[1].isSystemBattery());
    EXPECT_DOUBLE_EQ(supplies[1].figures[sysinfo::SupplyFigure::energyNowWh], 40.21);
    EXPECT_FALSE(supplies[2].isSystemBattery()); // the mouse's

    // The links are followed by hand: a root given as a relative path reads the same.
    const auto relative = std::filesystem::relative(fixturePath("linux/thinkpad-laptop")).string();
    EXPECT_EQ(snapshot::encodeSensors(sysinfo::readSensors({relative})), snapshot::encodeSensors(reading));
}

TEST(SensorFixtures, ServerKeepsTheStoppedFanAndTakesTheHotterPackage) {
    const auto reading = sysinfo::readSensors(machine("ipmi-server"));
    const auto& monitors = **reading.monitors.value;
    ASSERT_EQ(monitors.fans.size(), 3u);
    EXPECT_EQ(monitors.fans[1].input.sensor, "fan2");
    EXPECT_EQ(monitors.fans[1].rpm, 0); // stopped: the reading that matters most
    EXPECT_EQ(monitors.fans[1].minRpm, 300);
    EXPECT_EQ(reading.packageCelsius, 66);
    // An unconnected input of the Super I/O chip reads -62 °C.
    for (const auto& t : monitors.temperatures)
        EXPECT_NE(t.input.label, "AUXTIN0");
    // No power supply class at all: a failed part, as node_exporter has it; no thermal zones: none.
    EXPECT_FALSE(*reading.powerSupplies.value);
    EXPECT_TRUE((*reading.thermalZones.value)->zones.empty());
}

TEST(SensorFixtures, VirtualMachineShowsNothing) {
    const auto reading = sysinfo::readSensors(machine("kvm-guest"));
    EXPECT_FALSE(*reading.monitors.value);                     // no /sys/class/hwmon
    EXPECT_TRUE((*reading.thermalZones.value)->zones.empty()); // the zone at -273.2 °C is left out
    EXPECT_FALSE(reading.packageCelsius);
    EXPECT_EQ(snapshot::encodeSensors(reading), R"({"temperatures":[],"fans":[],"packageCelsius":null,)"
                                                R"("batteries":[],"acOnline":null,"asleep":[],"watching":0})");
}

TEST(SensorFixtures, SuspendedDevicesAreListedButLeftUnread) {
    const auto reading = sysinfo::readSensors(machine("gaming-desktop"));
    const auto& monitors = **reading.monitors.value;
    std::vector<std::string> asleep;
    for (const auto& chip : monitors.chips)
        if (chip.asleep) asleep.push_back(chip.chip + " " + chip.name);
    EXPECT_EQ(asleep, (std::vector<std::string>{"0000_00_03_1_0000_09_00_0 amdgpu", "target0_0_0_0_0_0_0 drivetemp"}));
    EXPECT_EQ(temperatureNames(reading), (std::vector<std::string>{"nvme_nvme0/temp1", "pci0000_00_0000_00_18_3/temp1",
                                                                   "pci0000_00_0000_00_18_3/temp3"}));
    EXPECT_TRUE(monitors.fans.empty());       // the GPU's fan is not asked either
    EXPECT_EQ(reading.packageCelsius, 61.25); // Tctl, there being no Tdie
}

// On mains is any mains supply online, a USB-C charger of the machine's among them.
TEST(SensorsView, OnMainsFromTheMachinesOwnSupplies) {
    const auto supply = [](std::string type, std::string scope, double online) {
        sysinfo::PowerSupply made{type, {}, sysinfo::BatteryState::unknown, {{"scope", scope}, {"type", type}}};
        made.figures.set(sysinfo::SupplyFigure::online, online);
        return made;
    };
    struct Case {
        const char* what;
        std::vector<sysinfo::PowerSupply> supplies;
        std::string_view onMains;
    };
    const Case cases[] = {
        {"adapter plugged in", {supply("Mains", "", 1)}, "true"},
        {"adapter unplugged", {supply("Mains", "", 0)}, "false"},
        {"USB-C charger", {supply("Mains", "", 0), supply("USB", "System", 1)}, "true"},
        {"a USB device's own supply", {supply("USB", "Device", 1)}, "null"},
        {"no supply", {}, "null"},
    };
    for (const auto& c : cases) {
        sysinfo::SensorReading reading;
        reading.powerSupplies.value = c.supplies;
        const auto json = snapshot::encodeSensors(reading);
        EXPECT_NE(json.find("\"acOnline\":" + std::string(c.onMains) + ","), std::string::npos) << c.what << json;
    }
}

// A chip is named by its device, else its name; with neither it has no name that lasts a boot.
TEST(SensorChips, NamedByDeviceThenNameNeverByNumber) {
    const testing_support::TemporaryRoot root("chips");
    const auto chip = [&](const std::string& hwmon, const std::string& name, const std::string& temp) {
        if (!name.empty()) root.write("sys/class/hwmon/" + hwmon + "/name", name + "\n");
        root.write("sys/class/hwmon/" + hwmon + "/temp1_input", temp + "\n");
    };
    chip("hwmon0", "", "40000");           // neither: left out
    chip("hwmon1", "it8792", "41000");     // by its name
    chip("hwmon2", "Weird Name-2", "bad"); // by its name as a label takes it; the read fails
    root.makeFolder("sys/devices/platform/it87.2624");
    chip("hwmon3", "it8688", "42000");
    std::filesystem::create_directory_symlink("../../../devices/platform/it87.2624",
                                              root.path() / "sys/class/hwmon/hwmon3/device");
    root.write("sys/class/hwmon/hwmon3/temp2_input", "not a number\n"); // a failed read: left out
    root.write("sys/class/hwmon/hwmon3/temp9_label", "no input\n");     // absent: left out

    const auto reading = sysinfo::readSensors({root.path().string()});
    ASSERT_TRUE(reading.monitors.value && *reading.monitors.value);
    std::vector<std::string> chips;
    for (const auto& c : (*reading.monitors.value)->chips)
        chips.push_back(c.chip);
    EXPECT_EQ(chips, (std::vector<std::string>{"it8792", "platform_it87_2624", "weird_name_2"}));
    EXPECT_EQ(temperatureNames(reading), (std::vector<std::string>{"it8792/temp1", "platform_it87_2624/temp1"}));
}

// Runtime suspend, of the device or of the bridge it hangs from, and on its way there
// ("suspending"): a read would wake it, so the chip is left unread. A device whose own power state
// says nothing (runtime PM unsupported) goes by its bridge's; above /sys/devices nothing is asked.
TEST(SensorChips, LeftUnreadInOrBelowASuspendedDevice) {
    const testing_support::TemporaryRoot root("bridge");
    const std::string bridge = "sys/devices/pci0000_00/0000_00_01_1";
    const std::string device = bridge + "/0000_01_00_0";
    root.write(device + "/hwmon/hwmon0/name", "nvme\n");
    root.write(device + "/hwmon/hwmon0/temp1_input", "40000\n");
    root.write("sys/power/runtime_status", "suspended\n"); // not a device's
    root.makeFolder("sys/class/hwmon");
    std::filesystem::create_directory_symlink("../../devices/pci0000_00/0000_00_01_1/0000_01_00_0/hwmon/hwmon0",
                                              root.path() / "sys/class/hwmon/hwmon0");
    std::filesystem::create_directory_symlink("../../../0000_01_00_0", root.path() / device / "hwmon/hwmon0/device");
    const sysinfo::System system{root.path().string()};
    const std::tuple<std::string, std::string, bool> cases[] = { // the device's status, the bridge's, asleep
        {"unsupported", "suspended", true},
        {"unsupported", "suspending", true},
        {"suspending", "active", true},
        {"suspended", "active", true},
        {"unsupported", "active", false},
        {"active", "resuming", false},
    };
    for (const auto& [own, above, asleep] : cases) {
        const auto context = own + " below " + above;
        root.write(device + "/power/runtime_status", own + "\n");
        root.write(bridge + "/power/runtime_status", above + "\n");
        const auto reading = sysinfo::readSensors(system);
        ASSERT_TRUE(reading.monitors.value && *reading.monitors.value) << context;
        ASSERT_EQ((*reading.monitors.value)->chips.size(), 1u) << context;
        EXPECT_EQ((*reading.monitors.value)->chips[0].asleep, asleep) << context;
        EXPECT_EQ(temperatureNames(reading), asleep ? std::vector<std::string>{}
                                                    : std::vector<std::string>{"0000_00_01_1_0000_01_00_0/temp1"})
            << context;
    }
}

TEST(SensorsEndpoint, AnswersWithTheHeadersOfTheStatsEndpoint) {
    testing_support::TestServer server;
    boost::asio::thread_pool blocking(1); // joined before the server it hands replies back to goes
    http::handle(server.router, "/api/sensors",
                 handlers::SensorsHandler({machine("thinkpad-laptop"), 1, blocking.get_executor()}));
    server.start();
    const auto response = testing_support::request(server.port, "GET", "/api/sensors");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(response.header("Access-Control-Allow-Methods"), "GET");
    EXPECT_EQ(response.header("Cache-Control"), "no-cache");
    EXPECT_EQ(response.body, testing_support::readText(fixturePath("linux/thinkpad-laptop.sensors.json")));
}

TEST(NetworkTableParsers, ArpEntriesPerDevice) {
    constexpr std::string_view header =
        "IP address       HW type     Flags       HW address            Mask     Device\n";
    const auto counts = sysinfo::parseArpTable(std::string(header) + "10.0.0.1 0x1 0x2 aa:bb:cc:dd:ee:01 * eth1\n"
                                                                     "10.0.0.2 0x1 0x0 00:00:00:00:00:00 * eth0\n"
                                                                     "10.0.0.3 0x1 0x2 aa:bb:cc:dd:ee:03 * eth1\n");
    ASSERT_TRUE(counts);
    ASSERT_EQ(counts->size(), 2u);
    EXPECT_EQ((*counts)[0].device, "eth0");
    EXPECT_EQ((*counts)[0].count, 1); // an incomplete entry counts, as node_exporter counts it
    EXPECT_EQ((*counts)[1].count, 2);
    EXPECT_TRUE(sysinfo::parseArpTable(header)->empty());
    EXPECT_FALSE(sysinfo::parseArpTable(std::string(header) + "10.0.0.1 0x1 0x2 aa:bb:cc:dd:ee:01 *\n"));
}

TEST(NetworkTableParsers, ConntrackStatisticsSummedByColumnName) {
    struct Case {
        const char* what;
        std::string_view table;
        bool ok;
        double found, searchRestart;
    };
    const Case cases[] = {
        {"Linux 5.x columns",
         "entries clashres found new invalid ignore delete chainlength insert insert_failed drop "
         "early_drop icmp_error expect_new expect_create expect_delete search_restart\n"
         "1 0 a 0 0 0 0 0 0 0 0 0 0 0 0 0 2\n1 0 b 0 0 0 0 0 0 0 0 0 0 0 0 0 3\n",
         true, 21, 5},
        {"before 2.6.35, without search_restart",
         "entries searched found new invalid ignore delete delete_list insert insert_failed drop early_drop "
         "icmp_error expect_new expect_create expect_delete\n1 0 10 0 0 0 0 0 0 0 0 0 0 0 0 0\n",
         true, 16, -1},
        {"a line short of a column", "entries found\n1\n", false, 0, 0},
        {"not hex", "entries found\n1 zz\n", false, 0, 0},
        {"empty", "", false, 0, 0},
    };
    for (const auto& c : cases) {
        sysinfo::Figures<sysinfo::ConntrackFigure> figures;
        const auto parsed = sysinfo::parseConntrackStatistics(c.table, figures);
        ASSERT_EQ(parsed.has_value(), c.ok) << c.what;
        if (!c.ok) continue;
        EXPECT_EQ(figures[sysinfo::ConntrackFigure::found], c.found) << c.what;
        EXPECT_EQ(figures.has(sysinfo::ConntrackFigure::searchRestart), c.searchRestart >= 0) << c.what;
        if (c.searchRestart >= 0) {
            EXPECT_EQ(figures[sysinfo::ConntrackFigure::searchRestart], c.searchRestart);
        }
        EXPECT_FALSE(figures.has(sysinfo::ConntrackFigure::entries)) << "the statistics' per-processor copy";
    }
}

TEST(NetworkTableParsers, SoftnetNumbersProcessorsAsTheKernelDoes) {
    // Processor 2 offline: since 5.10 the 13th column names each line's processor.
    const auto current = sysinfo::parseSoftnetStat("0000000a 00000001 00000002 0 0 0 0 0 0 0 0 0 00000000 0 0\n"
                                                   "0000000b 00000000 00000000 0 0 0 0 0 0 0 0 0 00000001 0 0\n"
                                                   "0000000c 00000000 00000000 0 0 0 0 0 0 0 0 0 00000003 0 0\n");
    ASSERT_TRUE(current);
    ASSERT_EQ(current->size(), 3u);
    EXPECT_EQ((*current)[2].cpu, 3u);
    EXPECT_EQ((*current)[0].processed, 10);
    EXPECT_EQ((*current)[0].timesSqueezed, 2);
    // Older kernels: lines in order.
    const auto old = sysinfo::parseSoftnetStat("00000001 00000000 00000000 0 0 0 0 0 0 0\n"
                                               "00000002 00000000 00000000 0 0 0 0 0 0 0\n");
    ASSERT_TRUE(old);
    EXPECT_EQ((*old)[1].cpu, 1u);
    EXPECT_FALSE(sysinfo::parseSoftnetStat("00000001 00000000\n"));
    EXPECT_FALSE(sysinfo::parseSoftnetStat("0000000g 00000000 00000000\n"));
    EXPECT_FALSE(sysinfo::parseSoftnetStat("1 0 0 0 0 0 0 0 0 0 0 0 100000000\n")); // no processor's number
}

TEST(NetworkTableParsers, UdpQueuesSummedOverSockets) {
    constexpr std::string_view header = "  sl  local_address rem_address   st tx_queue rx_queue tr\n";
    const auto queues =
        sysinfo::parseUdpQueues(std::string(header) + "  1: 00000000:0035 00000000:0000 07 00000010:00000a00 00:0\n"
                                                      "  2: 00000000:0036 00000000:0000 07 00000001:00000001 00:0\n",
                                "v4");
    ASSERT_TRUE(queues);
    EXPECT_EQ(queues->transmit, 17);
    EXPECT_EQ(queues->receive, 2561);
    EXPECT_EQ(sysinfo::parseUdpQueues(header, "v6")->receive, 0);
    const auto broken = sysinfo::parseUdpQueues(std::string(header) + "  1: 0:0 0:0 07 00000010\n", "v6");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "/proc/net/udp6: malformed queue column");
}

TEST(NetworkTableParsers, ClockFiguresInBaseUnits) {
    using sysinfo::ClockFigure;
    sysinfo::KernelClock clock;
    clock.state = 0; // TIME_OK
    clock.offset = 1500;
    clock.freq = -655360; // -10 ppm with its 16-bit fraction
    clock.maxerror = 16000;
    clock.tick = 10000;
    clock.status = 0x2001; // STA_NANO | STA_PLL
    clock.tai = 37;
    auto figures = sysinfo::clockFiguresFrom(clock);
    EXPECT_EQ(figures[ClockFigure::syncStatus], 1);
    EXPECT_DOUBLE_EQ(figures[ClockFigure::offsetSeconds], 1.5e-6); // nanoseconds
    EXPECT_DOUBLE_EQ(figures[ClockFigure::frequencyAdjustmentRatio], 1 - 10e-6);
    EXPECT_DOUBLE_EQ(figures[ClockFigure::maxErrorSeconds], 0.016);
    EXPECT_DOUBLE_EQ(figures[ClockFigure::tickSeconds], 0.01);
    EXPECT_EQ(figures[ClockFigure::taiOffsetSeconds], 37);
    clock.state = 5;       // TIME_ERROR: not synchronised
    clock.status = 0x0040; // STA_UNSYNC, offsets in microseconds
    figures = sysinfo::clockFiguresFrom(clock);
    EXPECT_EQ(figures[ClockFigure::syncStatus], 0);
    EXPECT_DOUBLE_EQ(figures[ClockFigure::offsetSeconds], 1.5e-3);
    EXPECT_TRUE(sysinfo::readClockDiscipline().value->has_value()); // adjtimex(2) needs no privilege to read
}

TEST(NetworkTables, ConntrackAbsentWithItsModuleAndEveryOtherTableRead) {
    const auto laptop = sysinfo::readNetworkTables(machine("thinkpad-laptop"));
    ASSERT_TRUE(laptop.conntrack.value && *laptop.conntrack.value);
    EXPECT_EQ((**laptop.conntrack.value)[sysinfo::ConntrackFigure::entries], 37);
    const auto guest = sysinfo::readNetworkTables(machine("kvm-guest"));
    ASSERT_TRUE(guest.conntrack.value);
    EXPECT_EQ(guest.conntrack.value->error(),
              "open /proc/sys/net/netfilter/nf_conntrack_count: no such file or directory");
    ASSERT_TRUE(*guest.udpQueues.value);
    EXPECT_EQ((*guest.udpQueues.value)->size(), 2u);
    // Without IPv6 only the IPv4 table counts; without either the part fails.
    const auto desktop = sysinfo::readNetworkTables(machine("gaming-desktop"));
    ASSERT_TRUE(*desktop.udpQueues.value);
    EXPECT_EQ((*desktop.udpQueues.value)->size(), 1u);
    EXPECT_FALSE(*sysinfo::readNetworkTables({fixturePath("linux/absent")}).udpQueues.value);
}

} // namespace
