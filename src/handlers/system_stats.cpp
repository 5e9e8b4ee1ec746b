// One snapshot, assembled in a fixed order and stamped with the local time at its end.
#include "console/console.h"
#include "handlers/collectors.h"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdio>

namespace handlers {

std::string formatTimestamp(const std::tm& local) {
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return {text, static_cast<std::size_t>(length)};
}

namespace {

boost::asio::awaitable<SystemStats> completeSnapshot(SystemStats sampled, const CollectorContext& context) {
    auto basic = getBasicSystemInfo(std::move(sampled), context);
    auto complete = getExtendedSystemInfo(std::move(basic), context.system);
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    complete.Timestamp = formatTimestamp(console::localTime(now));
    co_return complete;
}

} // namespace

boost::asio::awaitable<SystemStats> getSystemStats(const CollectorContext& context) {
    // The sample runs where the request is: its readings are quick and its wait holds no thread,
    // so each request's half second starts the moment it arrives, however busy the pool is. The
    // queries after it may block, so they run on the pool: one hop there and one back.
    // Arguments of awaited calls are named values: g++ 12 mishandles temporaries there.
    const SystemStats fresh;
    auto sampled = co_await sampleCpuUsage(fresh, context.system);
    auto rest = completeSnapshot(std::move(sampled), context);
    auto stats = co_await boost::asio::co_spawn(context.blockingWork, std::move(rest), boost::asio::use_awaitable);
    co_return stats;
}

} // namespace handlers
