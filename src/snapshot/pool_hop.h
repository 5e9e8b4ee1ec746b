#pragma once
// Runs a plain function on the blocking pool and resumes the awaiting coroutine on its own executor
// with the result. co_spawn does the same with one more hand-off: its completion is posted to the
// pool again, so a second pool thread wakes only to pass the result on. After an idle spell every
// wake meets cold caches, and that wake was about a fifth of a rare request's cost.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <type_traits>
#include <utility>

namespace snapshot {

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

} // namespace snapshot
