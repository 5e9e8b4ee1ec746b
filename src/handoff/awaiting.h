#pragma once
// A coroutine's wait for a handoff: it holds no thread, and it is resumed on its own executor.
#include "handoff/handoff.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace handoff {

// True once the handoff is given; false when the deadline came first. A value already given costs
// no wake, and one given while the coroutine waits costs one post to its executor.
template <class T>
boost::asio::awaitable<bool> given(Handoff<T> handoff, std::optional<Clock::time_point> deadline = std::nullopt) {
    if (handoff.ready()) co_return true;
    if (!deadline) {
        auto initiate = [handoff](auto resume) {
            handoff.onGiven([resume = std::move(resume)]() mutable {
                const auto home = boost::asio::get_associated_executor(resume);
                boost::asio::post(home, std::move(resume));
            });
        };
        co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void()>(std::move(initiate),
                                                                                          boost::asio::use_awaitable);
        co_return true;
    }
    // The timer is touched only on its own executor; a giver that comes after it expired finds it
    // alive through its share and cancels nothing that waits.
    const auto executor = co_await boost::asio::this_coro::executor;
    const auto timer = std::make_shared<boost::asio::steady_timer>(executor, *deadline);
    handoff.onGiven([timer, executor] { boost::asio::post(executor, [timer] { timer->cancel(); }); });
    boost::system::error_code cancelled;
    co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, cancelled));
    co_return handoff.ready();
}

// Runs `work` on `pool` now; its result is taken later, by one coroutine, with `take`.
template <class Result>
class PoolWork {
public:
    template <class Work>
    PoolWork(boost::asio::any_io_executor pool, Work work) {
        boost::asio::post(pool, [result = result_, work = std::move(work)]() mutable { result.give(work()); });
    }

    // Once.
    boost::asio::awaitable<Result> take() {
        co_await given(result_);
        co_return result_.take();
    }

private:
    Handoff<Result> result_;
};

// Work on the pool shared by every coroutine that asks for it while it runs: concurrent requests
// wait for the same run instead of each making their own. One that asks when none runs starts
// one; each gets a copy of the result, so it should be cheap to copy (a shared pointer).
template <class Result>
class SharedPoolWork {
public:
    SharedPoolWork(boost::asio::any_io_executor pool, std::function<Result()> work)
        : state_(std::make_shared<State>(std::move(pool), std::move(work))) {}

    // The result of the run under way, or of one started now.
    boost::asio::awaitable<Result> join() const {
        std::optional<Handoff<Result>> run;
        {
            const std::scoped_lock lock(state_->lock);
            if (!state_->running) {
                state_->running.emplace();
                boost::asio::post(state_->pool, [state = state_, result = *state_->running] {
                    auto made = state->work();
                    {
                        // Who asks from here on starts the next run: this one's result may already be old.
                        const std::scoped_lock finishing(state->lock);
                        state->running.reset();
                    }
                    result.give(std::move(made));
                });
            }
            run = state_->running;
        }
        co_await given(*run);
        co_return run->get();
    }

private:
    struct State {
        State(boost::asio::any_io_executor where, std::function<Result()> what)
            : pool(std::move(where)), work(std::move(what)) {}
        const boost::asio::any_io_executor pool;
        const std::function<Result()> work;
        std::mutex lock;
        std::optional<Handoff<Result>> running;
    };
    std::shared_ptr<State> state_;
};

// Runs a plain function on the pool and resumes the awaiting coroutine on its own executor with
// its result: one post there and one back. (co_spawn posts its completion to the pool once more,
// which woke a second pool thread only to pass the result on.)
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> onPool(boost::asio::any_io_executor pool, Work work) {
    PoolWork<std::invoke_result_t<Work&>> running(std::move(pool), std::move(work));
    co_return co_await running.take();
}

} // namespace handoff
