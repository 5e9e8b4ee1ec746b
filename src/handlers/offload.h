#pragma once
// Runs blocking work on another executor and resumes the awaiting coroutine with its result on
// its own executor, so that slow OS queries never hold an I/O thread.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <type_traits>
#include <utility>

namespace handlers {

// Not a coroutine itself: the work travels by value into the posted job, never as a coroutine
// parameter or temporary. The work must not throw.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> offload(const boost::asio::any_io_executor& executor, Work work) {
    using Result = std::invoke_result_t<Work&>;
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Result)>(
        [executor](auto handler, Work job) {
            boost::asio::post(executor, [handler = std::move(handler), job = std::move(job)]() mutable {
                auto result = job();
                const auto resumeOn = boost::asio::get_associated_executor(handler);
                boost::asio::dispatch(resumeOn, [handler = std::move(handler), result = std::move(result)]() mutable {
                    std::move(handler)(std::move(result));
                });
            });
        },
        boost::asio::use_awaitable, std::move(work));
}

} // namespace handlers
