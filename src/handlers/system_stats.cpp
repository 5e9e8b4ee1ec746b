// One snapshot, assembled in a fixed order and stamped with the local time at its end.
#include "console/console.h"
#include "handlers/collectors.h"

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

boost::asio::awaitable<SystemStats> collectSnapshot(const CollectorContext& context) {
    // Arguments of awaited calls are named values: g++ 12 mishandles temporaries there.
    const SystemStats fresh;
    auto basic = co_await getBasicSystemInfo(fresh, context);
    auto complete = getExtendedSystemInfo(std::move(basic), context.system);
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    complete.Timestamp = formatTimestamp(console::localTime(now));
    co_return complete;
}

} // namespace

boost::asio::awaitable<SystemStats> getSystemStats(const CollectorContext& context) {
    // The 500 ms wait is a timer wherever the snapshot runs, so it holds no thread.
    auto snapshot = collectSnapshot(context);
    auto stats = co_await readWhereSafe(context, std::move(snapshot));
    co_return stats;
}

} // namespace handlers
