// One snapshot, assembled in a fixed order and stamped with the local time at its end.
#include "console/console.h"
#include "handlers/collectors.h"
#include "handlers/offload.h"

#include <chrono>
#include <cstdio>

namespace handlers {

std::string formatTimestamp(const std::tm& local) {
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return {text, static_cast<std::size_t>(length)};
}

boost::asio::awaitable<SystemStats> getSystemStats(const CollectorContext& context) {
    // Arguments of awaited calls are named values: g++ 12 mishandles temporaries there.
    const SystemStats fresh;
    auto basic = co_await getBasicSystemInfo(fresh, context);
    auto rest = [stats = std::move(basic), &context]() mutable {
        auto complete = getExtendedSystemInfo(std::move(stats), context.system);
        const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        complete.Timestamp = formatTimestamp(console::localTime(now));
        return complete;
    };
    auto complete = co_await offload(context.blockingWork, std::move(rest));
    co_return complete;
}

} // namespace handlers
