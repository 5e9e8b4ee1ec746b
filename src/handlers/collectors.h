#pragma once
// The collectors: each fills its fields of a snapshot from the system-information layer, logs one
// line when its query fails, and leaves its figures at zero or empty.
#include "handlers/system_stats.h"
#include "sysinfo.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <utility>

namespace handlers {

// What every snapshot is collected from; made once at start.
struct CollectorContext {
    sysinfo::System system;
    std::int64_t processStartProcessorCount = 1;
    boost::asio::any_io_executor blockingWork; // where queries that may block run
};

// Runs the reading where the caller is when no query of it can block, else on the blocking pool:
// a hop there and back costs more than the reading itself.
template <class T>
boost::asio::awaitable<T> readWhereSafe(const CollectorContext& context, boost::asio::awaitable<T> reading) {
    if (!sysinfo::queriesMayBlock(context.system)) {
        auto result = co_await std::move(reading);
        co_return result;
    }
    auto result = co_await boost::asio::co_spawn(context.blockingWork, std::move(reading), boost::asio::use_awaitable);
    co_return result;
}

// A fresh snapshot: headline metrics, then the detail collectors, then the local time.
boost::asio::awaitable<SystemStats> getSystemStats(const CollectorContext& context);

// CPU sample (500 ms, awaited on a timer), processor descriptors, memory, system disk, host facts.
boost::asio::awaitable<SystemStats> getBasicSystemInfo(SystemStats stats, const CollectorContext& context);

// The headline steps after the CPU sample; they may block.
SystemStats getHeadlineFigures(SystemStats stats, const CollectorContext& context);

// Processes and threads, network, partitions, disk I/O and the temperature.
SystemStats getExtendedSystemInfo(SystemStats stats, const sysinfo::System& system);

std::pair<std::int64_t, std::int64_t> getProcessAndThreadCount(const sysinfo::System& system);
NetworkStats getNetworkStats(const sysinfo::System& system);
DiskPartitionList getDiskPartitions(const sysinfo::System& system);
DiskIOStats getDiskIOStats(const sysinfo::System& system);

// The decisions of the two disk steps over answers already obtained, so that they can be tried
// with any answers the OS might give.
using VolumeUsageQuery = std::function<sysinfo::Result<sysinfo::VolumeUsage>(const std::string& path)>;
DiskPartitionList partitionsFrom(const sysinfo::PartitionListing& listing, const VolumeUsageQuery& usageOf);
std::optional<sysinfo::VolumeUsage> systemDiskFrom(const std::string& systemPath, const VolumeUsageQuery& usageOf,
                                                   const std::function<sysinfo::PartitionListing()>& listPartitions);

// The six counters summed over the disks, with unsigned wrap-around.
DiskIOStats sumDiskCounters(const std::vector<sysinfo::DiskCounters>& disks);

// "2024-05-01 14:03:07"
std::string formatTimestamp(const std::tm& local);

} // namespace handlers
