#pragma once
// One piece of work on the blocking pool shared by every coroutine that asks for it while it runs:
// concurrent requests wait for the same walk instead of each making its own. A coroutine that asks
// when none runs starts one; each is resumed on its own executor with a copy of the result, so the
// result should be cheap to copy (a shared pointer).
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace snapshot {

template <typename Result>
class SharedPoolWork {
public:
    // `work` runs on `pool`, at most once at a time.
    SharedPoolWork(boost::asio::any_io_executor pool, std::function<Result()> work)
        : state_(std::make_shared<State>(std::move(pool), std::move(work))) {}

    // The result of the run under way, or of one started now.
    boost::asio::awaitable<Result> join() const {
        const auto home = co_await boost::asio::this_coro::executor;
        auto initiate = [state = state_, home](auto handler) {
            std::unique_lock lock(state->lock);
            state->waiters.push_back({home, std::move(handler)});
            if (state->running) return;
            state->running = true;
            lock.unlock();
            boost::asio::post(state->pool, [state] {
                const Result result = state->work();
                std::vector<Waiter> waiters;
                {
                    // Who joins from here on starts the next run: this one's result may already be old.
                    const std::scoped_lock finishing(state->lock);
                    waiters.swap(state->waiters);
                    state->running = false;
                }
                for (auto& [where, resume] : waiters) {
                    boost::asio::post(where, [resume = std::move(resume), result]() mutable {
                        std::move(resume)(std::move(result));
                    });
                }
            });
        };
        co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(Result)>(
            std::move(initiate), boost::asio::use_awaitable);
    }

private:
    // A coroutine waiting for the run, and its executor, where it is resumed.
    struct Waiter {
        boost::asio::any_io_executor home;
        boost::asio::any_completion_handler<void(Result)> resume;
    };
    struct State {
        State(boost::asio::any_io_executor where, std::function<Result()> what)
            : pool(std::move(where)), work(std::move(what)) {}
        const boost::asio::any_io_executor pool;
        const std::function<Result()> work;
        std::mutex lock;
        bool running = false;
        std::vector<Waiter> waiters;
    };
    std::shared_ptr<State> state_;
};

} // namespace snapshot
