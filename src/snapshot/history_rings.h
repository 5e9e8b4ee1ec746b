#pragma once
// The machine's recent past, in memory of a fixed size: one ring of samples taken every few
// seconds (the last hour) and one of minutes (the last day: minimum, mean and maximum of each
// figure). Samples are ordered by the monotonic clock and stamped with the wall clock, so a wall
// clock set back or forward neither reorders nor loses them; the minutes are cut by the monotonic
// clock too. Each figure is a named series ("cpu", "net.rx.eth0"); a device that shows later has
// no values before it, one that is gone has none after, and its series is given back once both
// rings have forgotten it. All storage is made when a series first shows, and there are at most
// `Limits::series` of them, so the rings never grow past their bound however devices come and go.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace snapshot {

// One of the busiest programs at a moment, in a fixed size so that the rings allocate nothing
// per sample; a longer name is cut (at a character boundary of its UTF-8).
struct BusyProgram {
    static constexpr std::size_t nameSize = 20;
    std::array<char, nameSize> name{}; // NUL-padded when shorter
    std::uint32_t pid = 0;
    float figure = 0; // CPU %, resident bytes or I/O bytes per second, by the list it is in

    static BusyProgram of(std::string_view name, std::uint32_t pid, double figure);
    std::string_view nameView() const;
    bool empty() const { return name[0] == '\0'; }
    friend bool operator==(const BusyProgram&, const BusyProgram&) = default;
};

// The top three programs of one moment by CPU, memory and I/O; unused places are empty.
struct BusiestPrograms {
    std::array<BusyProgram, 3> cpu{}, memory{}, io{};
    friend bool operator==(const BusiestPrograms&, const BusiestPrograms&) = default;
};

struct SeriesValue {
    std::string name;
    double value = 0;
};

struct HistorySample {
    std::chrono::steady_clock::time_point monotonic;
    std::chrono::system_clock::time_point wall;
    std::vector<SeriesValue> values; // a figure the machine did not give this time is simply absent
    BusiestPrograms busiest;
};

// A stretch of one ring as columns: one time per point and one value per point and series.
struct HistoryTable {
    struct Column {
        std::string name;
        std::vector<std::optional<double>> values;            // the sample's, or a minute's mean
        std::vector<std::optional<double>> minimum, maximum;  // minutes only; empty for samples
    };
    std::vector<std::int64_t> wallMilliseconds; // since 1970, as stamped when taken
    std::vector<Column> columns;                // only series with a value in the stretch, by name
    std::vector<BusiestPrograms> busiest;       // a minute's: those of its sample with the most CPU
};

class HistoryRings {
public:
    struct Limits {
        std::size_t samples = 1200; // one hour at 3 s
        std::size_t minutes = 1440; // one day
        std::size_t series = 256;   // a device beyond this many is not recorded
        std::chrono::steady_clock::duration minute = std::chrono::minutes(1);
    };

    explicit HistoryRings(Limits limits);
    HistoryRings();
    HistoryRings(HistoryRings&&) noexcept;
    HistoryRings& operator=(HistoryRings&&) noexcept;
    ~HistoryRings();

    // False, and nothing kept, for a sample not later than the last one on the monotonic clock.
    bool add(const HistorySample& sample);

    // The samples of the last `span` before the newest one (on the monotonic clock), oldest first.
    HistoryTable samples(std::chrono::steady_clock::duration span) const;
    // The closed minutes, oldest first; the minute under way is not among them.
    HistoryTable minutes() const;

    // What the rings hold for their series now, and the most they could (all series in use).
    std::size_t bytesInUse() const;
    std::size_t bytesAtMost() const;

    // The storage of one series in both rings, and of the rings' stamps and programs, for the
    // formula in docs/architecture.md.
    static std::size_t bytesPerSeries(const Limits& limits);
    static std::size_t bytesOfStamps(const Limits& limits);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace snapshot
