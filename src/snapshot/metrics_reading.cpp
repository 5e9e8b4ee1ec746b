// What one scrape reads: running totals and current sizes, each query on its own, none waiting for
// a sample.
#include "snapshot/metrics.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

namespace snapshot {
namespace {

template <class T>
std::optional<T> valueOf(sysinfo::Result<T> result) {
    if (!result) return std::nullopt;
    return std::move(*result);
}

// A coroutine only so that it can be spawned on the pool.
boost::asio::awaitable<MetricsReading> readOnPool(const sysinfo::System& system) { co_return readMetrics(system); }

} // namespace

MetricsReading readMetrics(const sysinfo::System& system) {
    MetricsReading reading;
    reading.cpuTimes = valueOf(sysinfo::readCpuTimes(system));
    reading.processors = valueOf(sysinfo::processorDescriptors(system));
    reading.memory = valueOf(sysinfo::memoryStatus(system));
    const auto listing = sysinfo::listPartitions(system);
    if (!listing.error || !listing.entries.empty()) {
        const auto partitions =
            partitionsFrom(listing, [&](const std::string& path) { return sysinfo::volumeUsage(system, path); });
        reading.filesystems = partitions.value_or(std::vector<DiskPartition>{});
    }
    reading.processes = valueOf(sysinfo::countProcessesAndThreads(system));
    reading.network = valueOf(sysinfo::interfaceCounters(system));
    reading.connections = sysinfo::countSockets(system);
    reading.disks = valueOf(sysinfo::diskCounters(system));
    if (const auto host = sysinfo::hostFacts(system)) {
        const auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        reading.bootTime = static_cast<double>(static_cast<std::uint64_t>(now) - host->uptime);
    }
    return reading;
}

boost::asio::awaitable<MetricsReading> collectMetrics(const CollectorContext& context) {
    // Some of these queries may block, so they run on the pool, as the snapshot's do.
    auto read = readOnPool(context.system);
    auto reading = co_await boost::asio::co_spawn(context.blockingWork, std::move(read), boost::asio::use_awaitable);
    co_return reading;
}

} // namespace snapshot
