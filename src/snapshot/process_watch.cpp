/*
 * Keeps one listing's counters between requests, and gives each request a fresh listing with rates
 * measured against them. State holds the walk run on the blocking pool, which concurrent requests
 * join so only one listing is taken, and the baseline, guarded by a mutex. current() uses the
 * stored baseline while it is younger than baselineLifetime. Otherwise it takes a listing, waits
 * sampleInterval on a timer and takes a second one. Every successful later listing is offered to
 * keep as the next baseline.
 */
#include "snapshot/process_watch.h"

#include "handoff/awaiting.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>

namespace snapshot {

using Listing = sysinfo::Result<std::shared_ptr<const sysinfo::ProcessListing>>;

struct ProcessWatch::State {
    State(sysinfo::System where, boost::asio::any_io_executor blockingWork)
        : system(where), pool(blockingWork), walk(std::move(blockingWork), [system = std::move(where)]() -> Listing {
              auto listing = sysinfo::listProcesses(system);
              if (!listing) return std::unexpected(std::move(listing.error()));
              return std::make_shared<const sysinfo::ProcessListing>(std::move(*listing));
          }) {}

    const sysinfo::System system;
    const boost::asio::any_io_executor pool;
    handoff::SharedPoolWork<Listing> walk;
    // The previous listing's counters: all the view keeps between requests.
    std::mutex lock;
    std::shared_ptr<const ProcessBaseline> baseline;

    std::shared_ptr<const ProcessBaseline> recentBaseline() {
        const std::scoped_lock looking(lock);
        // A baseline older than baselineLifetime gives null, which makes current() take a fresh
        // pair of listings 500 ms apart.
        if (baseline && std::chrono::steady_clock::now() - baseline->taken <= baselineLifetime) return baseline;
        return nullptr;
    }
    // Requests that finish out of order never step the baseline back.
    void keep(const sysinfo::ProcessListing& listing) {
        // The baseline is built outside the lock; only the pointer swap is done while holding it.
        auto next = std::make_shared<const ProcessBaseline>(baselineOf(listing));
        const std::scoped_lock keeping(lock);
        // Compared by time taken, so a slower request that finishes last cannot replace a newer
        // baseline with an older one.
        if (!baseline || baseline->taken < next->taken) baseline = std::move(next);
    }
};

ProcessWatch::ProcessWatch(sysinfo::System system, boost::asio::any_io_executor blockingWork)
    : state_(std::make_shared<State>(std::move(system), std::move(blockingWork))) {}

ProcessWatch::~ProcessWatch() = default;

boost::asio::awaitable<sysinfo::Result<ProcessView>> ProcessWatch::current() {
    // The watch lives in its route, which outlives every request it serves.
    const auto& state = state_;
    auto baseline = state->recentBaseline();
    if (!baseline) {
        const auto first = co_await state->walk.join();
        // A failure on the first listing fails the whole request, since no rates can be computed
        // without it.
        if (!first) co_return std::unexpected(first.error());
        baseline = std::make_shared<const ProcessBaseline>(baselineOf(**first));
        // The wait is a timer, so no thread sits through it.
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, sampleInterval);
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
    // This join may attach to a walk another request already started, so the listing can be
    // shared.
    const auto latest = co_await state->walk.join();
    if (!latest) co_return std::unexpected(latest.error());
    // keep runs before the rates are computed, so concurrent requests can use this listing as
    // their baseline right away.
    state->keep(**latest);
    // since is the baseline's time, so two views built on the same listing but different baselines
    // can be told apart.
    co_return ProcessView{*latest, processRatesBetween(*baseline, **latest), baseline->taken};
}

} // namespace snapshot
