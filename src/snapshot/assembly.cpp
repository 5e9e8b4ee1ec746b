// One snapshot, assembled in a fixed order and stamped with the local time at its end.
#include "console/console.h"
#include "pool_hop.h"
#include "snapshot/collectors.h"

#include <chrono>
#include <cstdio>

namespace snapshot {

std::string formatTimestamp(const std::tm& local) {
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return {text, static_cast<std::size_t>(length)};
}

namespace {

SystemStats snapshotAfterSample(double cpuPercent, const CollectorContext& context, const VolumeAnswers& volumes) {
    SystemStats stats;
    stats.CPUPercent = cpuPercent;
    auto complete =
        getExtendedSystemInfo(getBasicSystemInfo(std::move(stats), context, volumes), context.system, volumes);
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    complete.Timestamp = formatTimestamp(console::localTime(now));
    return complete;
}

} // namespace

boost::asio::awaitable<SystemStats> getSystemStats(const CollectorContext& context) {
    // The volume queries start first and run on the desk's thread during the sample, so a volume
    // that never answers holds no pool thread and this request no longer than the bound.
    auto volumes = context.volumes->ask(context.system);
    // The sample runs where the request is: its readings are quick and its wait holds no thread,
    // so each request's half second starts the moment it arrives, however busy the pool is. The
    // queries after it may block, so they run on the pool: one hop there and one back.
    const double cpuPercent = co_await sampleCpuUsage(context.system);
    // Arguments of awaited calls are named values: g++ 12 mishandles temporaries there.
    auto waiting = answersOf(std::move(volumes));
    const auto answers = co_await std::move(waiting);
    auto rest = [cpuPercent, &context, &answers] { return snapshotAfterSample(cpuPercent, context, answers); };
    auto stats = co_await onPool(context.blockingWork, std::move(rest));
    co_return stats;
}

} // namespace snapshot
