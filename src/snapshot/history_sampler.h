#pragma once
// The server's own sampler: every 3 s, whether or not anyone asks, one reading of the machine's
// counters and one process listing, turned into a history point (history_sample.h) and kept in
// the rings (history_rings.h). It runs on the blocking pool, timer and reading alike, so no I/O
// thread ever makes the reading; the system disk's use comes from the volume desk like a
// request's, once a minute. Its process rates run against its own baseline, so /api/processes's
// interval is never moved by it.
#include "snapshot/collectors.h"
#include "snapshot/history_rings.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

namespace snapshot {

class HistorySampler {
public:
    static constexpr std::chrono::steady_clock::duration interval = std::chrono::seconds(3);
    static constexpr std::chrono::steady_clock::duration systemDiskEvery = std::chrono::minutes(1);

    explicit HistorySampler(CollectorContext context, HistoryRings::Limits limits = {});
    ~HistorySampler();
    HistorySampler(const HistorySampler&) = delete;
    HistorySampler& operator=(const HistorySampler&) = delete;

    // Samples on `pool` (where a read may block) from now on, for as long as it runs.
    void start(boost::asio::any_io_executor pool, std::chrono::steady_clock::duration every = interval);

    // Copies of the rings' stretches, taken under their lock; callable from any thread.
    HistoryTable samples(std::chrono::steady_clock::duration span) const;
    HistoryTable minutes() const;
    std::size_t bytesInUse() const;
    // How many points the rings have taken: a copy of a stretch is the same until it moves. Read
    // before a copy, it never claims the copy newer than it is.
    std::uint64_t pointsTaken() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    static boost::asio::awaitable<void> sampleEvery(std::shared_ptr<State> state,
                                                    std::chrono::steady_clock::duration every);
};

} // namespace snapshot
