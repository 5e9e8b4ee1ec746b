// Rates between two readings: what a counter that grew, went back, or came and went gives.
#include "snapshot/rates.h"
#include "support/figures.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

using sysinfo::CpuMode;
using sysinfo::DiskFigure;
using sysinfo::TrafficFigure;

using testing_support::figures;

TEST(Rates, ARunningTotalThatWentBackOrNoTimeGivesNone) {
    struct Case {
        double before, after, seconds;
        std::optional<double> rate;
    };
    const Case cases[] = {
        {10, 20, 2, 5},  {10, 10, 3, 0},            {20, 10, 2, std::nullopt}, // reset or wrapped
        {10, 20, 0, std::nullopt}, {10, 20, -1, std::nullopt},               // a clock that did not move on
    };
    for (const auto& [before, after, seconds, rate] : cases)
        EXPECT_EQ(snapshot::perSecond(before, after, seconds), rate) << before << " → " << after << " in " << seconds;
}

TEST(Rates, MachineBusyShareAndItsEdges) {
    // The dashboard shows `percent` whatever happened; the history keeps only what was `measured`.
    struct Case {
        const char* what;
        sysinfo::CpuTimes after;
        double percent;
        bool measured;
    };
    const sysinfo::CpuTimes before{10, 5, 85}; // user, system, idle
    const Case cases[] = {
        {"two thirds busy", {15, 10, 90}, 66.66666666666667, true},
        {"idle only", {10, 5, 95}, 0, true},
        {"all busy", {20, 5, 85}, 100, true},
        {"no time passed", {10, 5, 85}, 0, false},
        {"busy went back", {10, 4, 85}, 0, false},
        {"busy went back, idle grew", {9, 5, 90}, 0, false},
        {"idle went back, the whole shrank", {12, 5, 80}, 100, false},
        {"idle went back, the whole grew", {20, 5, 84}, 100, false},
        {"user went back, system grew more", {9, 8, 88}, 40, false},
    };
    for (const auto& c : cases) {
        const auto share = snapshot::busyShareBetween(before, c.after);
        EXPECT_DOUBLE_EQ(share.percent, c.percent) << c.what;
        EXPECT_EQ(share.measured, c.measured) << c.what;
    }
    // iowait is idle time: a processor waiting for a disk does no work; guest time is inside user.
    const auto times = sysinfo::cpuTimesOf(figures<CpuMode>({{CpuMode::user, 2}, {CpuMode::nice, 1}, {CpuMode::system, 1},
                                                             {CpuMode::irq, 0.5}, {CpuMode::softirq, 0.5}, {CpuMode::steal, 1},
                                                             {CpuMode::idle, 3}, {CpuMode::iowait, 1}, {CpuMode::guestUser, 1}}));
    EXPECT_EQ(std::tuple(times.user, times.system, times.idle), std::tuple(3.0, 3.0, 4.0));
}

TEST(Rates, ProcessorsBusyShareAndThoseThatCameOrWent) {
    const auto times = [](unsigned cpu, double user, double idle, double iowait) {
        return sysinfo::ProcessorTimes{cpu, figures<CpuMode>({{CpuMode::user, user}, {CpuMode::nice, 0}, {CpuMode::system, 0},
                                                              {CpuMode::idle, idle}, {CpuMode::iowait, iowait}})};
    };
    const std::vector before{times(0, 10, 10, 0), times(1, 10, 10, 0), times(2, 50, 10, 0), times(3, 10, 10, 0)};
    const std::vector after{times(0, 11, 10.5, 0.5), times(1, 10, 12, 0), times(2, 40, 11, 0), times(3, 10, 10, 0),
                            times(4, 1, 1, 0)};
    const auto rates = snapshot::processorRates(before, after);
    ASSERT_EQ(rates.size(), 5u);
    EXPECT_EQ(rates[0].busyPercent, 50);           // iowait is idle time
    EXPECT_EQ(rates[1].busyPercent, 0);
    EXPECT_EQ(rates[2].busyPercent, std::nullopt); // user time went back: no spike
    EXPECT_EQ(rates[3].busyPercent, std::nullopt); // no time counted between the two
    EXPECT_EQ(rates[4].cpu, 4u);
    EXPECT_EQ(rates[4].busyPercent, std::nullopt); // came online meanwhile
}

TEST(Rates, InterfacesAndDisksPerSecondKeyedByName) {
    const auto traffic = [](std::string device, double received, double sent) {
        return sysinfo::InterfaceTraffic{std::move(device),
                                         figures<TrafficFigure>({{TrafficFigure::receiveBytes, received},
                                                                 {TrafficFigure::transmitBytes, sent}})};
    };
    const auto interfaces =
        snapshot::interfaceRates({traffic("eth0", 1000, 100), traffic("wlan0", 5000, 5000)},
                                 {traffic("wlan0", 100, 5300), traffic("eth0", 4000, 100), traffic("usb0", 9, 9)}, 3);
    ASSERT_EQ(interfaces.size(), 3u);
    EXPECT_EQ(interfaces[0].device, "wlan0"); // the later reading's order
    EXPECT_EQ(interfaces[0].receiveBytesPerSecond, std::nullopt); // reset: the driver was reloaded
    EXPECT_EQ(interfaces[0].transmitBytesPerSecond, 100);
    EXPECT_EQ(interfaces[1].receiveBytesPerSecond, 1000);
    EXPECT_EQ(interfaces[1].transmitBytesPerSecond, 0);
    EXPECT_EQ(interfaces[2].receiveBytesPerSecond, std::nullopt); // plugged in meanwhile

    const auto disk = [](double read, double written, double busySeconds) {
        return sysinfo::DiskStats{"sda", figures<DiskFigure>({{DiskFigure::readBytes, read},
                                                              {DiskFigure::writtenBytes, written},
                                                              {DiskFigure::ioSeconds, busySeconds}})};
    };
    const auto disks = snapshot::diskRates({disk(0, 0, 10)}, {disk(4096, 8192, 11)}, 2);
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_EQ(disks[0].readBytesPerSecond, 2048);
    EXPECT_EQ(disks[0].writeBytesPerSecond, 4096);
    EXPECT_EQ(disks[0].busyPercent, 50);
    // Busy time counted a little ahead of the clock never reads above 100 %.
    EXPECT_EQ(snapshot::diskRates({disk(0, 0, 10)}, {disk(0, 0, 12.1)}, 2)[0].busyPercent, 100);
}

TEST(Rates, BetweenTwoReadingsOverTheirStamps) {
    sysinfo::CounterReading before, after;
    after.taken = before.taken + std::chrono::seconds(4);
    const auto traffic = [](double received) {
        return std::vector{sysinfo::InterfaceTraffic{"eth0", figures<TrafficFigure>({{TrafficFigure::receiveBytes, received}})}};
    };
    before.traffic = sysinfo::timed([&] { return sysinfo::Result<std::vector<sysinfo::InterfaceTraffic>>(traffic(0)); });
    after.traffic = sysinfo::timed([&] { return sysinfo::Result<std::vector<sysinfo::InterfaceTraffic>>(traffic(400)); });
    after.disks = sysinfo::timed([] { return sysinfo::Result<std::vector<sysinfo::DiskStats>>(std::unexpected("gone")); });
    const auto rates = snapshot::ratesBetween(before, after);
    ASSERT_EQ(rates.interfaces.size(), 1u);
    EXPECT_EQ(rates.interfaces[0].receiveBytesPerSecond, 100);
    EXPECT_TRUE(rates.disks.empty()); // a part either reading lacks gives nothing
    EXPECT_TRUE(rates.processors.empty());
}

} // namespace
