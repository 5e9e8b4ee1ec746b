// The history's rings: what they keep as they wrap, how minutes roll up, and what a device that
// comes or goes, a missing figure or a wall clock set back leaves in them.
#include "snapshot/history_rings.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using snapshot::HistoryRings;
using snapshot::HistoryTable;
using Values = std::vector<std::optional<double>>;

constexpr auto none = std::nullopt;

// The rings keep floats.
double stored(double value) { return static_cast<float>(value); }

// A machine that booted at a round moment, its wall clock at 2026-12-16 08:00 UTC.
const auto boot = std::chrono::steady_clock::time_point(1000s);
const auto eight = std::chrono::system_clock::time_point(1'797'408'000s);
const std::int64_t eightMs = 1'797'408'000'000;

struct Step {
    int second;      // on the monotonic clock since the first sample
    int wallSecond;  // on the wall clock since 08:00
    std::vector<snapshot::SeriesValue> values;
    std::string busiest = {};
};

snapshot::HistorySample sampleOf(const Step& step) {
    snapshot::HistorySample sample{boot + std::chrono::seconds(step.second),
                                   eight + std::chrono::seconds(step.wallSecond), step.values, {}};
    if (!step.busiest.empty()) sample.busiest.cpu[0] = snapshot::BusyProgram::of(step.busiest, 42, 99);
    return sample;
}

// Three samples to a minute, a ring of four samples and three minutes, at most three series.
HistoryRings ringsAfter(const std::vector<Step>& steps) {
    HistoryRings rings({.samples = 4, .minutes = 3, .series = 3, .minute = 9s});
    for (const auto& step : steps) EXPECT_TRUE(rings.add(sampleOf(step))) << "at " << step.second << " s";
    return rings;
}

const HistoryTable::Column* column(const HistoryTable& table, std::string_view name) {
    for (const auto& one : table.columns)
        if (one.name == name) return &one;
    return nullptr;
}

Values valuesOf(const HistoryTable& table, std::string_view name) {
    const auto* found = column(table, name);
    return found ? found->values : Values{};
}

std::vector<std::int64_t> wallSeconds(const HistoryTable& table) {
    std::vector<std::int64_t> seconds;
    for (const auto ms : table.wallMilliseconds) seconds.push_back((ms - eightMs) / 1000);
    return seconds;
}

TEST(HistoryRings, SamplesWrapAndTheSpanCountsBackFromTheNewest) {
    const auto rings = ringsAfter({{0, 0, {{"cpu", 10}}}, {3, 3, {{"cpu", 20}}}, {6, 6, {{"cpu", 30}}},
                                   {9, 9, {{"cpu", 40}}}, {12, 12, {{"cpu", 50}}}, {15, 15, {{"cpu", 60}}}});
    const struct {
        std::chrono::seconds span;
        std::vector<std::int64_t> wall;
        Values cpu;
    } cases[] = {
        {1h, {6, 9, 12, 15}, {30, 40, 50, 60}}, // the ring holds four: the two oldest are gone
        {6s, {9, 12, 15}, {40, 50, 60}},
        {0s, {15}, {60}},
    };
    for (const auto& [span, wall, cpu] : cases) {
        const auto table = rings.samples(span);
        EXPECT_EQ(wallSeconds(table), wall) << span.count() << " s";
        EXPECT_EQ(valuesOf(table, "cpu"), cpu) << span.count() << " s";
        EXPECT_TRUE(table.columns.front().minimum.empty());
    }
    EXPECT_TRUE(HistoryRings().samples(1h).wallMilliseconds.empty());
}

TEST(HistoryRings, MinutesRollUpToMinimumMeanMaximumAndTheSpikesPrograms) {
    auto rings = ringsAfter({{0, 0, {{"cpu", 10}, {"memory", 5}}, "idle"},
                             {3, 3, {{"cpu", 90}, {"memory", 7}}, "busyloop"},
                             {6, 6, {{"cpu", 20}}, "idle"},
                             {9, 9, {{"cpu", 50}}, "make"}});
    auto minutes = rings.minutes();
    ASSERT_EQ(wallSeconds(minutes), std::vector<std::int64_t>{0}); // the minute under way is not shown
    const auto* cpu = column(minutes, "cpu");
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(cpu->minimum, Values{10});
    EXPECT_EQ(cpu->values, Values{40});
    EXPECT_EQ(cpu->maximum, Values{90});
    EXPECT_EQ(valuesOf(minutes, "memory"), Values{6}); // a figure missing from one sample: the mean of the rest
    EXPECT_EQ(minutes.busiest.front().cpu[0].nameView(), "busyloop");

    // Minutes wrap like samples, and a minute the machine slept through is simply not there.
    for (const int second : {12, 15, 18, 21, 45, 48, 54})
        ASSERT_TRUE(rings.add(sampleOf({second, second, {{"cpu", double(second)}}})));
    minutes = rings.minutes();
    EXPECT_EQ(wallSeconds(minutes), (std::vector<std::int64_t>{9, 18, 45}));
    EXPECT_EQ(valuesOf(minutes, "cpu"), (Values{stored((50 + 12 + 15) / 3.0), 19.5, 46.5}));
    EXPECT_EQ(column(minutes, "memory"), nullptr); // no value left in the stretch
}

TEST(HistoryRings, DevicesThatComeOrGoHaveNoValuesWhereTheyWereAbsent) {
    auto rings = ringsAfter({{0, 0, {{"cpu", 1}, {"net.rx.eth0", 100}}},
                             {3, 3, {{"cpu", 2}, {"net.rx.eth0", 200}, {"net.rx.usb0", 7}}},
                             {6, 6, {{"cpu", 3}, {"net.rx.usb0", 8}}},            // eth0 unplugged
                             {9, 9, {{"cpu", 4}, {"net.rx.usb0", 9}}}});
    auto table = rings.samples(1h);
    EXPECT_EQ(valuesOf(table, "net.rx.eth0"), (Values{100, 200, none, none}));
    EXPECT_EQ(valuesOf(table, "net.rx.usb0"), (Values{none, 7, 8, 9}));
    std::vector<std::string> names;
    for (const auto& one : table.columns) names.push_back(one.name);
    EXPECT_EQ(names, (std::vector<std::string>{"cpu", "net.rx.eth0", "net.rx.usb0"})); // as they first showed

    const auto withWlan = [](int second) {
        return Step{second, second, {{"cpu", 5}, {"net.rx.usb0", 1}, {"net.rx.wlan0", double(second)}}};
    };
    // All three series are taken: a fourth device is not recorded until eth0 is forgotten by both
    // rings (its last minute, closed at 9 s, has left the ring of three at 36 s), and then takes
    // its place with no past of eth0's.
    for (int second = 12; second <= 33; second += 3)
        ASSERT_TRUE(rings.add(sampleOf(withWlan(second))));
    table = rings.samples(1h);
    EXPECT_EQ(valuesOf(table, "net.rx.wlan0"), Values{}) << "beyond the limit while eth0 is remembered";
    EXPECT_NE(column(rings.minutes(), "net.rx.eth0"), nullptr);
    for (int second = 36; second <= 42; second += 3)
        ASSERT_TRUE(rings.add(sampleOf(withWlan(second))));
    table = rings.samples(1h);
    EXPECT_EQ(valuesOf(table, "net.rx.wlan0"), (Values{none, 36, 39, 42}));
    EXPECT_EQ(column(table, "net.rx.eth0"), nullptr);
    EXPECT_EQ(column(rings.minutes(), "net.rx.eth0"), nullptr);
}

TEST(HistoryRings, OrderedByTheMonotonicClockWhateverTheWallClockDoes) {
    HistoryRings rings({.samples = 8, .minutes = 3, .series = 3, .minute = 9s});
    // The wall clock is set back an hour after the second sample, then jumps ahead a day.
    for (const auto& step : std::vector<Step>{{0, 0, {{"cpu", 1}}},
                                              {3, 3, {{"cpu", 2}}},
                                              {6, -3594, {{"cpu", 3}}},
                                              {9, -3591, {{"cpu", 4}}},
                                              {12, 86'400, {{"cpu", 5}}}})
        ASSERT_TRUE(rings.add(sampleOf(step)));
    auto table = rings.samples(1h);
    EXPECT_EQ(wallSeconds(table), (std::vector<std::int64_t>{0, 3, -3594, -3591, 86'400}));
    EXPECT_EQ(valuesOf(table, "cpu"), (Values{1, 2, 3, 4, 5}));
    EXPECT_EQ(valuesOf(rings.minutes(), "cpu"), Values{2}); // the minute is cut by the monotonic clock

    // A sample not later on the monotonic clock is refused and changes nothing.
    EXPECT_FALSE(rings.add(sampleOf({12, 86'401, {{"cpu", 99}}})));
    EXPECT_FALSE(rings.add(sampleOf({11, 86'402, {{"cpu", 99}}})));
    EXPECT_EQ(valuesOf(rings.samples(1h), "cpu"), (Values{1, 2, 3, 4, 5}));
}

TEST(HistoryRings, FiguresThatAreNotFiniteAreNotKept) {
    const auto rings = ringsAfter({{0, 0, {{"cpu", std::numeric_limits<double>::quiet_NaN()}}},
                                   {3, 3, {{"cpu", std::numeric_limits<double>::infinity()}}}, {6, 6, {{"cpu", 3}}}});
    EXPECT_EQ(valuesOf(rings.samples(1h), "cpu"), (Values{none, none, 3}));
}

TEST(HistoryRings, StorageIsBoundedByItsLimits) {
    HistoryRings rings;
    const auto empty = rings.bytesInUse();
    for (int second = 0; second < 7200; second += 3) {
        const auto at = std::chrono::seconds(second);
        snapshot::HistorySample sample{boot + at, eight + at, {}, {}};
        // A new container interface every sample: far more devices than the limit.
        sample.values = {{"cpu", 1}, {"net.rx.veth" + std::to_string(second), 1}};
        ASSERT_TRUE(rings.add(sample));
    }
    EXPECT_GT(rings.bytesInUse(), empty);
    EXPECT_LE(rings.bytesInUse(), rings.bytesAtMost());
}

TEST(HistoryRings, ProgramNamesAreCutWholeCharacters) {
    const struct {
        std::string_view name, kept;
    } cases[] = {
        {"bash", "bash"},
        {"MicrosoftEdgeUpdate.exe", "MicrosoftEdgeUpdate."},
        {"Проводник.exe", "Проводник.e"},                 // 2-byte characters and 2 ASCII: 20 bytes
        {"abcdefghijklmnopqrsПр", "abcdefghijklmnopqrs"}, // the 20th byte is inside "П": cut before it
    };
    for (const auto& [name, kept] : cases)
        EXPECT_EQ(snapshot::BusyProgram::of(name, 1, 0).nameView(), kept) << name;
}

} // namespace
