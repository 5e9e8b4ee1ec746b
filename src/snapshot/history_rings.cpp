/*
 * Keeps the history in fixed rings indexed by a running sequence number, where slot = sequence %
 * ring length, so the oldest of the `held` points is at sequence count − held. add() stamps each
 * sample into the sample ring and folds every finite value into its series' open-minute low, high
 * and sum. When a sample lands in a later minute, counted from the first sample's monotonic time,
 * add() first closes the open minute into the minute ring. Series are found by name, and made or
 * reused the first time they show. A slot with no value holds NaN, which samples() and minutes()
 * turn into an empty optional as they read the rings oldest first.
 */
#include "snapshot/history_rings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace snapshot {
namespace {

using Clock = std::chrono::steady_clock;

// Floats: seven digits are more than a chart shows, and they halve the rings.
constexpr float noValue = std::numeric_limits<float>::quiet_NaN();

// The series whose highest value names a minute's busiest programs.
constexpr std::string_view busiestSeries = "cpu";

// Each point carries both clocks: the monotonic time orders samples and cuts minutes, and the wall
// time is what the tables report.
struct Stamp {
    std::int64_t monotonicNanoseconds = 0;
    std::int64_t wallMilliseconds = 0;
};

// NaN means no value in the slot. add skips non-finite inputs, so a stored NaN only ever means
// absent.
std::optional<double> valueAt(const float* values, std::size_t slot) {
    const auto value = values[slot];
    return std::isnan(value) ? std::nullopt : std::optional<double>(value);
}

// make_unique_for_overwrite leaves the floats uninitialised, so the NaN fill is what makes a fresh
// series read as empty everywhere.
std::unique_ptr<float[]> emptyValues(std::size_t count) {
    auto values = std::make_unique_for_overwrite<float[]>(count);
    std::fill_n(values.get(), count, noValue);
    return values;
}

} // namespace

// For example, a 21-byte name ending in a two-byte character starts with length 20. name[20] is a
// continuation byte, so length drops to 19 and the whole character is dropped. A name that fits is
// never checked.
BusyProgram BusyProgram::of(std::string_view name, std::uint32_t pid, double figure) {
    BusyProgram program;
    auto length = std::min(name.size(), nameSize);
    // Never cut inside a UTF-8 sequence: back off to the start of the cut character.
    while (length > 0 && length < name.size() && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
    std::copy_n(name.begin(), length, program.name.begin());
    program.pid = pid;
    program.figure = static_cast<float>(figure);
    return program;
}

// A name of exactly nameSize bytes has no NUL, so find returns end() and the view spans the whole
// array.
std::string_view BusyProgram::nameView() const {
    const auto end = std::find(name.begin(), name.end(), '\0');
    return {name.data(), static_cast<std::size_t>(end - name.begin())};
}

// Holds every ring and the open minute. Slots are found from the counts, so a ring is never
// shifted or cleared on wrap.
struct HistoryRings::State {
    struct Series {
        std::string name;
        std::uint64_t born = 0; // for the order of first showing
        std::unique_ptr<float[]> samples, minimum, mean, maximum;
        // The minute under way.
        double low = 0, high = 0, sum = 0;
        // The number of values folded into the open minute. When it is 0, the next value
        // overwrites low, high and sum instead of mixing with the previous minute's.
        std::uint32_t count = 0;
        // One past the sequence number of the last sample and minute holding a value; 0: none.
        std::uint64_t lastSample = 0, lastMinute = 0;
    };

    Limits limits;
    std::vector<Stamp> sampleStamps, minuteStamps;
    std::vector<BusiestPrograms> sampleBusiest, minuteBusiest;
    std::uint64_t sampleCount = 0, minuteCount = 0; // ever added
    std::vector<Series> series;
    std::uint64_t seriesBorn = 0;

    std::int64_t origin = 0; // the first sample's monotonic time: minutes are counted from it
    // The index of the minute under way, counted from origin; empty until the first sample.
    std::optional<std::int64_t> openMinute;
    // The first sample's stamp in the open minute; it becomes the minute's stamp when the minute
    // closes.
    Stamp openStamp;
    BusiestPrograms openBusiest;
    // The highest "cpu" value seen in the open minute; −infinity until a sample carries one.
    double openBusiestBy = -std::numeric_limits<double>::infinity();

    explicit State(Limits given)
        : limits(given), sampleStamps(given.samples), minuteStamps(given.minutes), sampleBusiest(given.samples),
          minuteBusiest(given.minutes) {}

    // A series is forgotten when its open minute is empty and both rings have overwritten its last
    // value. With 1200 samples and lastSample 5 (sequence 4, slot 4), it waits until sampleCount
    // reaches 1205, when sequence 1204 has taken slot 4.
    bool forgotten(const Series& one) const {
        return one.count == 0 && one.lastSample + limits.samples <= sampleCount &&
               one.lastMinute + limits.minutes <= minuteCount;
    }

    // Returns nullptr once `limits.series` series exist and none is forgotten. push_back can move
    // the existing series, so a returned pointer lasts only until the next call.
    Series* seriesNamed(std::string_view name) {
        const auto found = std::ranges::find(series, name, &Series::name);
        if (found != series.end()) return &*found;
        // A device gone for longer than both rings reach gives its storage to the newcomer.
        auto reused = std::ranges::find_if(series, [&](const Series& one) { return forgotten(one); });
        if (reused == series.end()) {
            if (series.size() >= limits.series) return nullptr;
            series.push_back({});
            reused = std::prev(series.end());
            reused->samples = emptyValues(limits.samples);
            reused->minimum = emptyValues(limits.minutes);
            reused->mean = emptyValues(limits.minutes);
            reused->maximum = emptyValues(limits.minutes);
        } else {
            // A reused series gets all its slots refilled with NaN, so the departed device's
            // values never show under the newcomer's name.
            for (auto* values : {&reused->samples, &reused->minimum, &reused->mean, &reused->maximum})
                std::fill_n(values->get(), values == &reused->samples ? limits.samples : limits.minutes, noValue);
        }
        reused->name.assign(name);
        // A fresh birth number makes a reused series sort as the newest, not in its slot's old
        // place.
        reused->born = ++seriesBorn;
        reused->count = 0;
        reused->lastSample = reused->lastMinute = 0;
        return &*reused;
    }

    // lastMinute is set after ++minuteCount, so it is one past this minute's sequence, like
    // lastSample.
    void closeMinute() {
        const auto slot = minuteCount % limits.minutes;
        minuteStamps[slot] = openStamp;
        minuteBusiest[slot] = openBusiest;
        ++minuteCount;
        for (auto& one : series) {
            if (one.count == 0) {
                // A series with no value in the whole minute gets NaN for minimum, mean and
                // maximum, so a leftover from the minute this slot held before never shows.
                one.minimum[slot] = one.mean[slot] = one.maximum[slot] = noValue;
                continue;
            }
            one.minimum[slot] = static_cast<float>(one.low);
            one.mean[slot] = static_cast<float>(one.sum / one.count);
            one.maximum[slot] = static_cast<float>(one.high);
            one.lastMinute = minuteCount;
            one.count = 0;
        }
        // The next sample will set the next minute's busiest programs.
        openBusiestBy = -std::numeric_limits<double>::infinity();
    }

    // Sorts by ascending birth number, that is, by first showing or reuse, whatever the position
    // in the vector.
    std::vector<const Series*> byBirth() const {
        std::vector<const Series*> order;
        for (const auto& one : series) order.push_back(&one);
        std::ranges::sort(order, {}, &Series::born);
        return order;
    }
};

HistoryRings::HistoryRings(Limits limits) : state_(std::make_unique<State>(limits)) {}
HistoryRings::HistoryRings() : HistoryRings(Limits{}) {}
HistoryRings::HistoryRings(HistoryRings&&) noexcept = default;
HistoryRings& HistoryRings::operator=(HistoryRings&&) noexcept = default;
HistoryRings::~HistoryRings() = default;

bool HistoryRings::add(const HistorySample& sample) {
    auto& state = *state_;
    const Stamp stamp{
        std::chrono::duration_cast<std::chrono::nanoseconds>(sample.monotonic.time_since_epoch()).count(),
        std::chrono::duration_cast<std::chrono::milliseconds>(sample.wall.time_since_epoch()).count()};
    if (state.sampleCount > 0) {
        const auto& last = state.sampleStamps[(state.sampleCount - 1) % state.limits.samples];
        // Samples must be strictly later on the monotonic clock; an equal time is refused too.
        if (stamp.monotonicNanoseconds <= last.monotonicNanoseconds) return false;
    } else {
        state.origin = stamp.monotonicNanoseconds;
    }

    const auto minuteLength = std::chrono::duration_cast<std::chrono::nanoseconds>(state.limits.minute).count();
    // With a 60 s minute and the first sample at 0, a sample at 125 s is minute 2.
    const auto minute = (stamp.monotonicNanoseconds - state.origin) / minuteLength;
    // Only one minute is closed even if several passed, as after a suspend, so a gap leaves no
    // empty minutes behind.
    if (state.openMinute && *state.openMinute != minute) state.closeMinute();
    if (state.openMinute != minute) {
        state.openMinute = minute;
        state.openStamp = stamp;
    }

    const auto slot = state.sampleCount % state.limits.samples;
    state.sampleStamps[slot] = stamp;
    state.sampleBusiest[slot] = sample.busiest;
    ++state.sampleCount;
    // Every series first gets NaN in this slot, so one absent this time shows no value instead of
    // the one stored a full ring ago.
    for (auto& one : state.series) one.samples[slot] = noValue;
    double busiestBy = -std::numeric_limits<double>::infinity();
    for (const auto& [name, value] : sample.values) {
        if (!std::isfinite(value)) continue;
        auto* one = state.seriesNamed(name);
        // A new name past the series limit is dropped for this sample.
        if (one == nullptr) continue;
        if (name == busiestSeries) busiestBy = value;
        one->samples[slot] = static_cast<float>(value);
        // Set after ++sampleCount, so it is one past this sample's sequence number.
        one->lastSample = state.sampleCount;
        // A name given twice in one sample keeps its last value in the slot, but both values count
        // toward the minute's low, high and mean.
        one->low = one->count == 0 ? value : std::min(one->low, value);
        one->high = one->count == 0 ? value : std::max(one->high, value);
        one->sum = one->count == 0 ? value : one->sum + value;
        ++one->count;
    }
    // The sample with the highest cpu value gives the minute its busiest programs. If no sample in
    // the minute has cpu, openBusiestBy stays −infinity, so each sample replaces the choice and
    // the last one is kept.
    if (busiestBy > state.openBusiestBy || state.openBusiestBy == -std::numeric_limits<double>::infinity()) {
        state.openBusiestBy = busiestBy;
        state.openBusiest = sample.busiest;
    }
    return true;
}

// With span 10 min and the newest sample at 3600 s, from is 3000 s, and a sample at exactly 3000 s
// is kept.
HistoryTable HistoryRings::samples(std::chrono::steady_clock::duration span) const {
    const auto& state = *state_;
    HistoryTable table;
    const auto held = std::min<std::uint64_t>(state.sampleCount, state.limits.samples);
    if (held == 0) return table;
    const auto newest = state.sampleStamps[(state.sampleCount - 1) % state.limits.samples].monotonicNanoseconds;
    const auto from = newest - std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
    std::vector<std::size_t> slots;
    for (auto sequence = state.sampleCount - held; sequence < state.sampleCount; ++sequence) {
        const auto slot = static_cast<std::size_t>(sequence % state.limits.samples);
        if (state.sampleStamps[slot].monotonicNanoseconds < from) continue;
        slots.push_back(slot);
        table.wallMilliseconds.push_back(state.sampleStamps[slot].wallMilliseconds);
        table.busiest.push_back(state.sampleBusiest[slot]);
    }
    for (const auto* one : state.byBirth()) {
        HistoryTable::Column column{one->name, {}, {}, {}};
        column.values.reserve(slots.size());
        // Reads the same slots for every series, so the values line up index by index with
        // wallMilliseconds.
        for (const auto slot : slots) column.values.push_back(valueAt(one->samples.get(), slot));
        if (std::ranges::any_of(column.values, [](const auto& value) { return value.has_value(); }))
            table.columns.push_back(std::move(column));
    }
    return table;
}

// Returns all closed minutes the ring holds; there is no span here.
HistoryTable HistoryRings::minutes() const {
    const auto& state = *state_;
    HistoryTable table;
    const auto held = std::min<std::uint64_t>(state.minuteCount, state.limits.minutes);
    std::vector<std::size_t> slots;
    for (auto sequence = state.minuteCount - held; sequence < state.minuteCount; ++sequence) {
        const auto slot = static_cast<std::size_t>(sequence % state.limits.minutes);
        slots.push_back(slot);
        table.wallMilliseconds.push_back(state.minuteStamps[slot].wallMilliseconds);
        table.busiest.push_back(state.minuteBusiest[slot]);
    }
    for (const auto* one : state.byBirth()) {
        HistoryTable::Column column{one->name, {}, {}, {}};
        for (const auto slot : slots) {
            column.minimum.push_back(valueAt(one->minimum.get(), slot));
            column.values.push_back(valueAt(one->mean.get(), slot));
            column.maximum.push_back(valueAt(one->maximum.get(), slot));
        }
        // A column is kept if any mean is present; minimum and maximum have NaN in the same slots,
        // since closeMinute writes all three together.
        if (std::ranges::any_of(column.values, [](const auto& value) { return value.has_value(); }))
            table.columns.push_back(std::move(column));
    }
    return table;
}

// With the default limits the arrays take (1200 + 3 × 1440) × 4 = 22080 bytes, plus the Series
// record.
std::size_t HistoryRings::bytesPerSeries(const Limits& limits) {
    return sizeof(State::Series) + (limits.samples + 3 * limits.minutes) * sizeof(float);
}

// Covers the State itself and one Stamp and one BusiestPrograms per slot of both rings. These
// exist from construction, whatever the number of series.
std::size_t HistoryRings::bytesOfStamps(const Limits& limits) {
    return sizeof(State) + (limits.samples + limits.minutes) * (sizeof(Stamp) + sizeof(BusiestPrograms));
}

std::size_t HistoryRings::bytesInUse() const {
    std::size_t names = 0;
    // A name with capacity above 15 is counted as a separate buffer of capacity + 1; shorter names
    // are counted only inside sizeof(Series).
    for (const auto& one : state_->series) names += one.name.capacity() > 15 ? one.name.capacity() + 1 : 0;
    return bytesOfStamps(state_->limits) + state_->series.capacity() * sizeof(State::Series) +
           state_->series.size() * (bytesPerSeries(state_->limits) - sizeof(State::Series)) + names;
}

// Assumes every one of `limits.series` series is in use.
std::size_t HistoryRings::bytesAtMost() const {
    return bytesOfStamps(state_->limits) + state_->limits.series * bytesPerSeries(state_->limits);
}

} // namespace snapshot
