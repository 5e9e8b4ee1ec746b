// What one scrape reads: the OS's counters, each listed volume, the connection count and the
// time; none of it waits for a sample.
#include "snapshot/metrics.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

namespace snapshot {
namespace {

// A coroutine only so that it can be spawned on the pool.
boost::asio::awaitable<MetricsReading> readOnPool(const sysinfo::System& system) { co_return readMetrics(system); }

// The listing as the partition cards take it: a failed listing shows none of its entries.
sysinfo::Result<std::vector<FileSystemSeries>> readFileSystems(const sysinfo::System& system) {
    auto listing = sysinfo::listPartitions(system);
    if (listing.error) return std::unexpected(*listing.error);
    std::vector<FileSystemSeries> series;
    for (auto& entry : listing.entries) {
        if (entry.fstype.empty()) continue;
        auto usage = sysinfo::volumeUsage(system, entry.mountpoint);
        series.push_back({std::move(entry), usage ? std::optional(*usage) : std::nullopt});
    }
    return series;
}

// The sockets the dashboard counts (TCP in use and in TIME_WAIT, UDP in use), where the kernel's
// socket counts were read; elsewhere the OS's socket tables.
std::int64_t connectionsFrom(const sysinfo::Part<std::vector<sysinfo::NamedFigure>>& sockstat,
                             const sysinfo::System& system) {
    if (!sockstat.value || !*sockstat.value) return sysinfo::countSockets(system);
    double sockets = 0;
    for (const auto& [name, value] : **sockstat.value) {
        if (name == "TCP_inuse" || name == "TCP_tw" || name == "UDP_inuse" || name == "TCP6_inuse" ||
            name == "UDP6_inuse")
            sockets += value;
    }
    return static_cast<std::int64_t>(sockets);
}

} // namespace

MetricsReading readMetrics(const sysinfo::System& system) {
    MetricsReading reading;
    reading.counters = sysinfo::readCounters(system);
    const auto start = std::chrono::steady_clock::now();
    reading.filesystems.value = readFileSystems(system);
    reading.filesystems.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    reading.connections = connectionsFrom(reading.counters.sockstat, system);
    reading.time = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return reading;
}

boost::asio::awaitable<MetricsReading> collectMetrics(const CollectorContext& context) {
    // Some of these queries may block, so they run on the pool, as the snapshot's do.
    auto read = readOnPool(context.system);
    auto reading = co_await boost::asio::co_spawn(context.blockingWork, std::move(read), boost::asio::use_awaitable);
    co_return reading;
}

} // namespace snapshot
