#include "snapshot/history_sampler.h"

#include "failure_log.h"
#include "handoff/awaiting.h"
#include "snapshot/history_sample.h"
#include "snapshot/process_rates.h"
#include "snapshot/volume_queries.h"
#include "sysinfo/counters.h"
#include "sysinfo/process_list.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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
};

namespace {

// What one tick reads on the pool.
struct Taken {
    sysinfo::CounterReading counters;
    sysinfo::Result<sysinfo::ProcessListing> listing;
    std::chrono::system_clock::time_point wall;
};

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
    auto next = Clock::now();
    for (;;) {
        const auto& context = state->context;
        auto volumes = context.volumes->ask(context.system);
        // Named, not a temporary in the awaited call: g++ 12 destroys such a temporary twice.
        auto read = [&context] {
            auto counters = sysinfo::readCounters(context.system);
            auto listing = sysinfo::listProcesses(context.system);
            return Taken{std::move(counters), std::move(listing), std::chrono::system_clock::now()};
        };
        auto taken = co_await handoff::onPool(context.blockingWork, std::move(read));
        const auto disk = systemDiskPercent(co_await readingOf(std::move(volumes)));

        if (previous.counters) {
            std::optional<ProcessRates> rates;
            if (taken.listing && previous.processes) rates = processRatesBetween(*previous.processes, *taken.listing);
            const auto sample = historySampleOf({*previous.counters, taken.counters,
                                                 taken.listing ? &*taken.listing : nullptr, rates ? &*rates : nullptr,
                                                 disk, taken.wall});
            const std::scoped_lock hold(state->lock);
            state->rings.add(sample);
        }
        if (taken.listing) previous.processes = baselineOf(*taken.listing);
        previous.counters = std::move(taken.counters);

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

void HistorySampler::start(asio::any_io_executor timers, Clock::duration every) {
    asio::co_spawn(timers, sampleEvery(state_, every), [](std::exception_ptr failure) {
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

std::size_t HistorySampler::bytesInUse() const {
    const std::scoped_lock hold(state_->lock);
    return state_->rings.bytesInUse();
}

} // namespace snapshot
