#include "snapshot/history_sampler.h"

#include "failure_log.h"
#include "snapshot/history_sample.h"
#include "snapshot/process_rates.h"
#include "snapshot/volume_queries.h"
#include "sysinfo/counters.h"
#include "sysinfo/process_list.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>

namespace snapshot {
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

struct HistorySampler::State {
    State(CollectorContext given, HistoryRings::Limits limits) : context(std::move(given)), rings(limits) {}
    const CollectorContext context;
    mutable std::mutex lock; // the rings: written by the sampler, copied out by requests
    HistoryRings rings;
    std::atomic<std::uint64_t> points{0}; // moved after each point is in the rings
};

namespace {

// The sampler's own state between ticks, in its coroutine's frame: only it touches them.
struct Previous {
    std::optional<sysinfo::CounterReading> counters;
    std::optional<ProcessBaseline> processes;
};

std::optional<double> systemDiskPercent(const VolumeReading& volumes) {
    const auto usage = volumes.usageOf(sysinfo::systemDiskPath());
    return usage ? std::optional(usage->usedPercent) : std::nullopt;
}

} // namespace

asio::awaitable<void> HistorySampler::sampleEvery(std::shared_ptr<State> state, Clock::duration every) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    Previous previous;
    std::optional<double> disk;
    std::optional<Clock::time_point> diskAsked;
    auto next = Clock::now();
    for (;;) {
        const auto& context = state->context;
        // A disk's use moves slowly; asking the volume desk (a thread of its own) every tick would
        // double the sampler's wakes for a figure that is the same.
        if (!diskAsked || Clock::now() - *diskAsked >= systemDiskEvery) {
            diskAsked = Clock::now();
            disk = systemDiskPercent(co_await readingOf(context.volumes->ask(context.system)));
        }
        // Read here, on the pool this coroutine runs on: a hop to another thread and back would
        // cost two more wakes a tick.
        auto counters = sysinfo::readCounters(context.system, sysinfo::CounterScope::activity);
        auto listing = sysinfo::listProcesses(context.system, counters); // its tables read once a tick
        const auto wall = std::chrono::system_clock::now();

        if (previous.counters) {
            std::optional<ProcessRates> rates;
            if (listing && previous.processes) rates = processRatesBetween(*previous.processes, *listing);
            const auto sample = historySampleOf(
                {*previous.counters, counters, listing ? &*listing : nullptr, rates ? &*rates : nullptr, disk, wall});
            const std::scoped_lock hold(state->lock);
            state->rings.add(sample);
            state->points.fetch_add(1, std::memory_order_release);
        }
        if (listing) previous.processes = baselineOf(*listing);
        previous.counters = std::move(counters);

        // Ticks on a fixed grid; after a suspend the missed ones are not made up in a burst.
        next += every;
        if (next < Clock::now()) next = Clock::now() + every;
        timer.expires_at(next);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

HistorySampler::HistorySampler(CollectorContext context, HistoryRings::Limits limits)
    : state_(std::make_shared<State>(std::move(context), limits)) {}

HistorySampler::~HistorySampler() = default;

void HistorySampler::start(asio::any_io_executor pool, Clock::duration every) {
    asio::co_spawn(pool, sampleEvery(state_, every), [](std::exception_ptr failure) {
        if (!failure) return;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            failure::log(failure::history, error.what());
        }
    });
}

HistoryTable HistorySampler::samples(Clock::duration span) const {
    const std::scoped_lock hold(state_->lock);
    return state_->rings.samples(span);
}

HistoryTable HistorySampler::minutes() const {
    const std::scoped_lock hold(state_->lock);
    return state_->rings.minutes();
}

std::uint64_t HistorySampler::pointsTaken() const { return state_->points.load(std::memory_order_acquire); }

std::size_t HistorySampler::bytesInUse() const {
    const std::scoped_lock hold(state_->lock);
    return state_->rings.bytesInUse();
}

} // namespace snapshot
