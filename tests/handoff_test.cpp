// The one way results cross threads: a blocking wait with a deadline, and a coroutine's wait
// that holds no thread and resumes on its own executor.
#include "handoff/awaiting.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using handoff::Clock;
using handoff::Handoff;

template <class T>
T runOn(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
    std::optional<T> result;
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T value) {
        if (error) std::rethrow_exception(error);
        result = std::move(value);
    });
    io.run();
    return std::move(*result);
}

TEST(Handoff, BlockingWaitSeesTheValueOrItsDeadline) {
    const Handoff<std::string> answer;
    EXPECT_EQ(answer.waitUntil(Clock::now() + 10ms), std::nullopt);
    std::thread giver([answer] {
        std::this_thread::sleep_for(20ms);
        answer.give("ready");
    });
    // Two waiters, one value: both see it, and it stays for a caller that comes later.
    std::thread other([answer] { EXPECT_EQ(answer.waitUntil(Clock::now() + 30s), "ready"); });
    EXPECT_EQ(answer.waitUntil(Clock::now() + 30s), "ready");
    giver.join();
    other.join();
    EXPECT_EQ(answer.waitUntil(Clock::now()), "ready");
    EXPECT_EQ(answer.take(), "ready");
}

TEST(Handoff, CoroutineResumesOnItsOwnThreadWhenGivenElsewhere) {
    boost::asio::io_context io;
    const Handoff<int> answer;
    std::thread giver([answer] {
        std::this_thread::sleep_for(20ms);
        answer.give(42);
    });
    const auto home = std::this_thread::get_id();
    auto task = [&]() -> boost::asio::awaitable<int> {
        const bool given = co_await handoff::given(answer);
        EXPECT_TRUE(given);
        EXPECT_EQ(std::this_thread::get_id(), home);
        co_return answer.take();
    };
    EXPECT_EQ(runOn(io, task()), 42);
    giver.join();
}

TEST(Handoff, CoroutineDeadlinePassesAndALateGiveHarmsNothing) {
    boost::asio::io_context io;
    const Handoff<int> answer;
    auto task = [&]() -> boost::asio::awaitable<bool> {
        co_return co_await handoff::given(answer, Clock::now() + 20ms);
    };
    EXPECT_FALSE(runOn(io, task()));
    answer.give(1); // wakes a timer that is no longer waited on
    io.restart();
    io.run();
    io.restart();
    EXPECT_TRUE(runOn(io, task())); // given before the wait: at once
}

TEST(Handoff, PoolWorkRunsElsewhereAndComesBack) {
    boost::asio::thread_pool pool(1);
    boost::asio::io_context io;
    const auto home = std::this_thread::get_id();
    auto task = [&]() -> boost::asio::awaitable<std::thread::id> {
        const auto worker = co_await handoff::onPool(pool.get_executor(), [] { return std::this_thread::get_id(); });
        EXPECT_EQ(std::this_thread::get_id(), home);
        co_return worker;
    };
    EXPECT_NE(runOn(io, task()), home);
    pool.join();
}

// Coroutines that ask while a run is under way share it; one that asks after it ended starts
// another, since the first result may already be old.
TEST(Handoff, SharedPoolWorkIsJoinedWhileItRuns) {
    boost::asio::thread_pool pool(1);
    boost::asio::io_context io;
    std::atomic<int> runs = 0;
    std::promise<void> release;
    auto released = release.get_future().share();
    const handoff::SharedPoolWork<int> work(pool.get_executor(), [&] {
        released.wait();
        return ++runs;
    });
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i)
        boost::asio::co_spawn(io, work.join(), [&](std::exception_ptr, int run) { seen.push_back(run); });
    io.poll(); // all three asked before the run ends
    release.set_value();
    io.run();
    EXPECT_EQ(seen, (std::vector<int>{1, 1, 1}));
    io.restart();
    EXPECT_EQ(runOn(io, work.join()), 2);
    pool.join();
}

} // namespace
