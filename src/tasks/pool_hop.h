#pragma once
// Work handed to the blocking pool with as few wakes as possible: after an idle spell every wake
// meets cold caches, and each was a fifth or so of a rare request's cost.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace tasks {

// Runs a plain function on the pool and resumes the awaiting coroutine on its own executor with the
// result. co_spawn does the same with one more hand-off: its completion is posted to the pool again,
// so a second pool thread wakes only to pass the result on.
template <typename Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> onPool(boost::asio::any_io_executor pool, Work work) {
    using Result = std::invoke_result_t<Work&>;
    auto initiate = [pool](auto handler, Work job) {
        boost::asio::post(pool, [handler = std::move(handler), job = std::move(job)]() mutable {
            auto result = job();
            // The result goes straight to the waiting coroutine's own thread.
            const auto home = boost::asio::get_associated_executor(handler);
            boost::asio::post(home, [handler = std::move(handler), result = std::move(result)]() mutable {
                std::move(handler)(std::move(result));
            });
        });
    };
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(Result)>(
        std::move(initiate), boost::asio::use_awaitable, std::move(work));
}

// Work started on the pool now and taken later by one awaiting coroutine. A result that is ready
// when it is taken costs no wake: only a taker that already waits is posted to.
template <typename Result>
class PoolWork {
public:
    template <typename Work>
    PoolWork(boost::asio::any_io_executor pool, Work work) : state_(std::make_shared<State>()) {
        boost::asio::post(pool, [state = state_, work = std::move(work)]() mutable {
            auto result = work();
            std::unique_lock lock(state->lock);
            if (!state->taker) {
                state->result.emplace(std::move(result));
                return;
            }
            auto taker = std::move(*state->taker);
            lock.unlock();
            boost::asio::post(state->home, [taker = std::move(taker), result = std::move(result)]() mutable {
                std::move(taker)(std::move(result));
            });
        });
    }

    // Once only.
    boost::asio::awaitable<Result> take() {
        {
            const std::scoped_lock lock(state_->lock);
            if (state_->result) co_return std::move(*state_->result);
        }
        state_->home = co_await boost::asio::this_coro::executor;
        auto initiate = [state = state_](auto taker) {
            std::unique_lock lock(state->lock);
            if (state->result) { // finished meanwhile: resumed from the taker's own queue
                auto result = std::move(*state->result);
                lock.unlock();
                boost::asio::post(state->home, [taker = std::move(taker), result = std::move(result)]() mutable {
                    std::move(taker)(std::move(result));
                });
                return;
            }
            state->taker.emplace(std::move(taker));
        };
        co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(Result)>(
            std::move(initiate), boost::asio::use_awaitable);
    }

private:
    struct State {
        std::mutex lock;
        std::optional<Result> result;
        std::optional<boost::asio::any_completion_handler<void(Result)>> taker;
        boost::asio::any_io_executor home; // the taker's, set before it waits
    };
    std::shared_ptr<State> state_;
};

} // namespace tasks
