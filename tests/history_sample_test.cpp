// One history point from two readings and a listing: which figures it carries, which it leaves out
// when a reading lacks them or a counter went back, and who the busiest programs were.
#include "snapshot/history_json.h"
#include "snapshot/history_sample.h"
#include "support/figures.h"
#include "support/golden.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace std::chrono_literals;
using sysinfo::CpuMode;
using sysinfo::DiskFigure;
using sysinfo::TrafficFigure;

using testing_support::figures;

// Cumulative CPU seconds for one processor or for the total. System time stays 0, so an interval's
// busy share is the growth in user time over the growth in user plus idle time.
sysinfo::Figures<CpuMode> cpuTimes(double user, double idle) {
    return figures<CpuMode>({{CpuMode::user, user}, {CpuMode::system, 0}, {CpuMode::idle, idle}});
}

// Wraps a value as a successful part of a reading, with the second member set to 0. The readings
// below are built from these parts.
template <class T>
sysinfo::Part<T> part(T value) {
    return {sysinfo::Result<T>(std::move(value)), 0};
}

// One interface's cumulative byte counters, received and sent. Rates come from the difference
// between two such entries.
sysinfo::InterfaceTraffic traffic(std::string device, double received, double sent) {
    return {std::move(device),
            figures<TrafficFigure>({{TrafficFigure::receiveBytes, received}, {TrafficFigure::transmitBytes, sent}})};
}

// A two-processor laptop with Wi-Fi, loopback and a Docker bridge, and one NVMe disk, read 3 s apart.
struct Laptop {
    sysinfo::CounterReading before, after;
    // The readings are 3 s apart, so each rate is a difference over 3. Processor 0 gains 3 s of
    // user time (100%) and processor 1 gains 3 s of idle (0%). The total gains 3 of 6 s busy
    // (50%).
    Laptop() {
        before.taken = std::chrono::steady_clock::time_point(100s);
        after.taken = before.taken + 3s;
        using Kernel = sysinfo::KernelCounters;
        before.kernel = part(Kernel{{{0, cpuTimes(10, 10)}, {1, cpuTimes(10, 10)}}, cpuTimes(20, 20), {}});
        after.kernel = part(Kernel{{{0, cpuTimes(13, 10)}, {1, cpuTimes(10, 13)}}, cpuTimes(23, 23), {}});
        // Memory is set only in the later reading, and the expected figures come from it alone.
        // Used memory is 8e9 − 6e9 = 2e9, which is 25% of 8e9. Swap used is 2e9 − 1.5e9 = 5e8.
        after.memory = part(std::vector<sysinfo::MemoryField>{
            {"MemTotal", 8e9}, {"MemAvailable", 6e9}, {"SwapTotal", 2e9}, {"SwapFree", 1.5e9}});
        after.load = part(sysinfo::LoadAverage{0.5, 0.25, 0.125, 300});
        before.traffic =
            part(std::vector{traffic("lo", 0, 0), traffic("wlp2s0", 1000, 3000), traffic("docker0", 0, 0)});
        after.traffic =
            part(std::vector{traffic("lo", 9000, 9000), traffic("wlp2s0", 4000, 3300), traffic("docker0", 600, 600)});
        // One NVMe disk with cumulative read and written bytes and seconds spent on I/O.
        const auto disk = [](double read, double written, double io) {
            return sysinfo::DiskStats{"nvme0n1", figures<DiskFigure>({{DiskFigure::readBytes, read},
                                                                      {DiskFigure::writtenBytes, written},
                                                                      {DiskFigure::ioSeconds, io}})};
        };
        before.disks = part(std::vector{disk(0, 0, 1)});
        // Over 3 s the disk reads 3e6 / 3 = 1e6 bytes a second and writes 2e6 a second. Its I/O
        // seconds grow by 0.75 in 3 s, so it is 25% busy.
        after.disks = part(std::vector{disk(3e6, 6e6, 1.75)});
    }
};

// Flattens the sample's named figures into a map so that whole sets compare in one EXPECT_EQ. A
// name given twice keeps only its last value.
std::map<std::string, double> valuesOf(const snapshot::HistorySample& sample) {
    std::map<std::string, double> values;
    for (const auto& [name, value] : sample.values) values[name] = value;
    return values;
}

// The wall time handed to historySampleOf, which the sample keeps unchanged.
const auto wall = std::chrono::system_clock::time_point(1'797'408'000s);

using testing_support::expectGolden;

TEST(HistorySample, EveryFigureOfTheLaptopFromTwoReadings) {
    const Laptop laptop;
    // The arguments are the earlier reading, the later one, no listing and no rates (so no busiest
    // programs), the system disk's figure 41.5 as given, and the wall time.
    const auto sample = snapshot::historySampleOf({laptop.before, laptop.after, nullptr, nullptr, 41.5, wall});
    // A sample is placed at the moment its later reading was taken.
    EXPECT_EQ(sample.monotonic, laptop.after.taken);
    EXPECT_EQ(sample.wall, wall);
    const std::map<std::string, double> expected{
        {"cpu", 50},           {"cpu.0", 100},         {"cpu.1", 0},          {"memory.used", 2e9},
        {"memory.percent", 25},
        {"swap.used", 5e8},    {"disk.system", 41.5},  {"load1", 0.5},        {"load5", 0.25},
        {"load15", 0.125},     {"net.rx.lo", 3000},    {"net.tx.lo", 3000},   {"net.rx.wlp2s0", 1000},
        {"net.tx.wlp2s0", 100}, {"net.rx.docker0", 200}, {"net.tx.docker0", 200},
        {"net.rx", 1000},      {"net.tx", 100}, // loopback and the bridge are not counted
        {"disk.read.nvme0n1", 1e6}, {"disk.write.nvme0n1", 2e6}, {"disk.busy.nvme0n1", 25},
    };
    // The whole map must match, so any extra or missing figure fails the test.
    EXPECT_EQ(valuesOf(sample), expected);
    EXPECT_TRUE(sample.busiest.cpu[0].empty());
}

TEST(HistorySample, WhatAReadingLacksOrACounterThatWentBackIsLeftOut) {
    Laptop laptop;
    // The wlp2s0 receive counter falls from 1000 to 10, so its rate is dropped, and with it
    // net.rx, since that is the only counted interface. Docker0 is absent from the later reading.
    laptop.after.traffic = part(std::vector{traffic("lo", 9000, 9000), traffic("wlp2s0", 10, 3300)}); // Wi-Fi reset
    laptop.after.load = {};                                                                             // Windows
    // An error on either side is enough: memory fails in the later reading, disks in the earlier
    // one.
    laptop.after.memory.value.emplace(std::unexpect, "meminfo");
    laptop.before.disks.value.emplace(std::unexpect, "diskstats");
    const auto values = valuesOf(snapshot::historySampleOf({laptop.before, laptop.after, nullptr, nullptr, {}, wall}));
    for (const auto* gone : {"net.rx.wlp2s0", "net.rx", "load1", "memory.used", "memory.percent", "swap.used",
                             "disk.system",
                             "disk.read.nvme0n1", "disk.busy.nvme0n1"})
        EXPECT_FALSE(values.contains(gone)) << gone;
    EXPECT_EQ(values.at("net.tx.wlp2s0"), 100);
    // wlp2s0 sends (3300 − 3000) / 3 = 100 bytes a second. It is the only counted interface, so
    // the total equals it.
    EXPECT_EQ(values.at("net.tx"), 100); // the total of a direction whose counters all moved on

    // Where the OS sums no processor total (Windows), the processors' mean stands for it, and only
    // while every processor has a rate.
    (**laptop.before.kernel.value).total.reset();
    (**laptop.after.kernel.value).total.reset();
    // Builds a fresh sample on each call, so changes made to the readings between calls show in
    // the result.
    const auto cpu = [&] {
        const auto point = valuesOf(snapshot::historySampleOf({laptop.before, laptop.after, nullptr, nullptr, {}, wall}));
        return point.contains("cpu") ? std::optional(point.at("cpu")) : std::nullopt;
    };
    // The mean of the processors, (100 + 0) / 2 = 50.
    EXPECT_EQ(cpu(), 50);
    (**laptop.after.kernel.value).processors[1].seconds.set(CpuMode::user, 1); // went back
    // Processor 1's user time now falls from 10 to 1, so it has no rate. The mean is then withheld
    // rather than taken over processor 0 alone.
    EXPECT_EQ(cpu(), std::nullopt);

    // Without the traffic table in the earlier reading there is no total at all, not an idle one.
    laptop.before.traffic = {};
    // With no earlier traffic table, no interface has a rate, and net.tx is absent instead of 0.
    EXPECT_FALSE(valuesOf(snapshot::historySampleOf({laptop.before, laptop.after, nullptr, nullptr, {}, wall}))
                     .contains("net.tx"));
}

TEST(HistorySample, TheThreeBusiestProgramsByCpuMemoryAndIo) {
    const Laptop laptop;
    sysinfo::ProcessListing listing;
    snapshot::ProcessRates rates;
    // Pushes a listing entry and a rate entry together, so rates pair with processes by position.
    // The same io goes into the third and fourth rate fields.
    const auto process = [&](std::uint32_t pid, std::string name, std::optional<double> cpu,
                             std::optional<std::uint64_t> memory, std::optional<double> io) {
        sysinfo::ProcessEntry entry;
        entry.pid = pid;
        entry.name = std::move(name);
        entry.memoryBytes = memory;
        listing.processes.push_back(entry);
        rates.processes.push_back({cpu, {}, io, io});
    };
    process(1, "systemd", 0.1, 12e6, 0);
    process(200, "busyloop", 99, 1e6, {});
    process(300, "firefox", 20, 900e6, 5e5);
    process(400, "updatedb", 5, 30e6, 4e7);
    // A process with no readable figures ranks in none of the three lists.
    process(500, "kworker", {}, {}, {}); // another user's: nothing readable
    process(600, "idle", 0, 0, 0);
    const auto sample = snapshot::historySampleOf({laptop.before, laptop.after, &listing, &rates, {}, wall});
    const auto names = [](const std::array<snapshot::BusyProgram, 3>& top) {
        std::vector<std::string> named;
        for (const auto& program : top) named.emplace_back(program.nameView());
        return named;
    };
    // Ranked by CPU rate: 99, 20, then 5. The kept figure is a float.
    EXPECT_EQ(names(sample.busiest.cpu), (std::vector<std::string>{"busyloop", "firefox", "updatedb"}));
    EXPECT_EQ(sample.busiest.cpu[0].pid, 200u);
    EXPECT_EQ(sample.busiest.cpu[0].figure, 99.0f);
    // Ranked by memory: 900e6, 30e6, then 12e6. Busyloop's 1e6 and idle's 0 are left out.
    EXPECT_EQ(names(sample.busiest.memory), (std::vector<std::string>{"firefox", "updatedb", "systemd"}));
    // Only three programs did I/O (systemd's and idle's are 0 and rank nowhere).
    EXPECT_EQ(names(sample.busiest.io), (std::vector<std::string>{"updatedb", "firefox", ""}));
    // updatedb's 4e7 read plus 4e7 written gives 8e7.
    EXPECT_EQ(sample.busiest.io[0].figure, 8e7f); // read and written together
}

TEST(HistorySample, LoopbackAndVirtualInterfacesAreNotInTheTotal) {
    const struct {
        std::string_view device;
        bool counted;
    } cases[] = {
        {"eth0", true},       {"enp3s0", true},          {"wlp2s0", true},         {"wwan0", true},
        {"Ethernet", true},   {"Wi-Fi", true},           {"lo", false},            {"docker0", false},
        {"br-3f2a", false},   {"veth12ab", false},       {"virbr0", false},        {"tun0", false},
        {"wg0", false},       {"bond0", false},          {"ifb0", false},          {"tailscale0", false},
        {"Loopback Pseudo-Interface 1", false},
        {"vEthernet (WSL)", false}, {"VirtualBox Host-Only Network", false},
    };
    // The decision rests on the device name alone. Physical Linux and Windows names count;
    // loopback, bridges, tunnels, bonds and virtual adapters do not.
    for (const auto& [device, counted] : cases) EXPECT_EQ(snapshot::countsInNetworkTotal(device), counted) << device;
}

// The laptop's first 72 s as /api/history sends them, and its first minute: a USB tether plugged
// in at the third sample, the Wi-Fi counters reset at the fourth, and a busy loop from 60 s on.
TEST(HistoryJson, TheLaptopsFirstMinuteAsGolden) {
    Laptop laptop;
    snapshot::HistoryRings rings;
    // The readings are moved out of the laptop. From here on, each step copies the later reading
    // into the earlier one and advances the later one by 3 s.
    auto before = std::move(laptop.before);
    auto after = std::move(laptop.after);
    sysinfo::ProcessListing listing;
    listing.processes.resize(2);
    listing.processes[0].pid = 1;
    listing.processes[0].name = "systemd";
    listing.processes[0].memoryBytes = 12'000'000;
    listing.processes[1].pid = 4242;
    listing.processes[1].name = "busyloop";
    listing.processes[1].memoryBytes = 1'000'000;
    for (int step = 0; step < 24; ++step) {
        snapshot::ProcessRates rates;
        const bool busy = step >= 20;
        // Systemd has the same rates at every step. Busyloop's CPU rate is 50 from step 20, which
        // is 60 s on the wall clock.
        rates.processes = {{0.5, {}, 0.0, 4096.0}, {busy ? 50.0 : 0.0, {}, {}, {}}};
        const auto stamped = wall + std::chrono::seconds(3 * step);
        // Each step is stamped 3 s later on the wall clock, so 24 steps cover 0 to 69 s.
        ASSERT_TRUE(rings.add(snapshot::historySampleOf({before, after, &listing, &rates, 41.5, stamped})));
        before = after;
        after.taken += 3s;
        auto& kernel = **after.kernel.value;
        const auto spend = [](sysinfo::Figures<CpuMode>& times, double user, double seconds) {
            times.set(CpuMode::user, times[CpuMode::user] + user);
            times.set(CpuMode::idle, times[CpuMode::idle] + seconds - user);
        };
        // spend adds the given user seconds and the rest of the interval as idle. It runs after
        // the step's add, so the busy counters first appear in step 21's sample.
        spend(kernel.processors[0].seconds, busy ? 3 : 0.25, 3);
        spend(kernel.processors[1].seconds, 0.5, 3);
        spend(*kernel.total, busy ? 3.5 : 0.75, 6);
        auto& interfaces = **after.traffic.value;
        // usb0 is added after the copy into the earlier reading, so the third sample (step 2) has
        // no earlier counter for it and no rate.
        if (step == 1) interfaces.push_back(traffic("usb0", 0, 0));
        for (auto& one : interfaces) {
            // In step 2, wlp2s0's receive counter drops by 4000, and step 3's sample (the fourth)
            // sees it go back. Other receive counters grow by 3000 × (step + 1). Every send
            // counter grows by 300, which is 100 a second.
            const auto grown = one.device == "wlp2s0" && step == 2 ? -4000.0 : 3000.0 * (step + 1);
            one.figures.set(TrafficFigure::receiveBytes, one.figures[TrafficFigure::receiveBytes] + grown);
            one.figures.set(TrafficFigure::transmitBytes, one.figures[TrafficFigure::transmitBytes] + 300);
        }
    }
    // Both tables are encoded, the samples labelled "1h" with 3 and the minutes "24h" with 60, and
    // each is compared with its golden file.
    expectGolden(snapshot::encodeHistory(rings.samples(1h), "1h", 3) + "\n", "history/laptop-1h.json");
    expectGolden(snapshot::encodeHistory(rings.minutes(), "24h", 60) + "\n",
                                  "history/laptop-24h.json");
}

TEST(HistoryJson, FiguresAreRoundedToWhatAChartShows) {
    const struct {
        double value, shown;
    } cases[] = {{0.125, 0.13},  {41.5, 41.5},        {99.994, 99.99}, {123.456, 123}, {1234.56, 1230},
                 {677'056'512, 677'000'000}, {2e9 + 0.4, 2e9}, {-0.004, -0.0}, {-15'555, -15'600}};
    // The cases show values below 100 in size kept to two decimals (99.994 to 99.99, −0.004 to
    // −0.0). Larger values keep three significant digits (1234.56 to 1230, −15,555 to −15,600).
    for (const auto& [value, shown] : cases) EXPECT_EQ(snapshot::historyRounded(value), shown) << value;
}

} // namespace
