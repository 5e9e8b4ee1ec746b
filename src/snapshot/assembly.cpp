// One snapshot, assembled in a fixed order and stamped with the local time at its end.
#include "console/console.h"
#include "handoff/awaiting.h"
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

// The record from the readings, in a plain function: a coroutine's frame would keep each
// intermediate record for the whole request, the sample's wait included.
std::unique_ptr<SystemStats> assembleStats(double cpuPercent, const MachineReadings& readings,
                                           const VolumeReading& volumes, const CollectorContext& context) {
    SystemStats stats;
    stats.CPUPercent = cpuPercent;
    stats = getExtendedSystemInfo(getBasicSystemInfo(std::move(stats), readings, volumes, context), readings, volumes);
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    stats.Timestamp = formatTimestamp(console::localTime(now));
    return std::make_unique<SystemStats>(std::move(stats));
}

} // namespace

boost::asio::awaitable<std::unique_ptr<SystemStats>> getSystemStats(const CollectorContext& context) {
    // Every query that may block starts as the request arrives and runs during the sample: the
    // volumes on the desk's threads, so a volume that never answers holds no pool thread and this
    // request no longer than the bound; the rest on the pool. The sample runs where the request
    // is: its readings are quick and its wait holds no thread, so each request's half second
    // starts the moment it arrives, however busy the pool is, and the reply is written when it
    // ends, with no hop to the pool and back after it.
    auto pendingVolumes = context.volumes->ask(context.system);
    handoff::PoolWork<std::unique_ptr<MachineReadings>> machine(
        context.blockingWork, [&context] { return std::make_unique<MachineReadings>(readMachine(context)); });
    const double cpuPercent = co_await sampleCpuUsage(context.system);
    // Arguments of awaited calls are named values: g++ 12 mishandles temporaries there.
    auto waiting = readingOf(std::move(pendingVolumes));
    const auto volumes = co_await std::move(waiting);
    const auto readings = co_await machine.take();
    co_return assembleStats(cpuPercent, *readings, volumes, context);
}

} // namespace snapshot
