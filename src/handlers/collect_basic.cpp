// The headline metrics: CPU, processors, memory, system disk and host facts.
#include "console/log.h"
#include "handlers/collectors.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

namespace handlers {
namespace {

// The gap between the two CPU-time readings that `sampleCpuUsage` compares.
constexpr auto cpuSampleInterval = std::chrono::milliseconds(500);

void applyProcessorDescriptors(SystemStats& stats, const CollectorContext& context) {
    const auto descriptors = sysinfo::processorDescriptors(context.system);
    if (!descriptors || descriptors->empty()) {
        stats.CPUCores = context.processStartProcessorCount;
        // The reason is "<nil>" when the query succeeded but listed no processors, and the query's
        // error otherwise.
        console::logLine("获取CPU详细信息失败，使用备用方案: " + (descriptors ? std::string("<nil>") : descriptors.error()));
        return;
    }
    // Only the first descriptor is read. On failure, the frequency keeps whatever value the
    // caller's snapshot held.
    stats.CPUCores = descriptors->front().logicalProcessors;
    stats.CPUFrequency = descriptors->front().maxClockMhz;
}

void applyMemory(SystemStats& stats, const sysinfo::System& system) {
    const auto memory = sysinfo::memoryStatus(system);
    if (!memory) {
        console::logLine("获取内存信息失败: " + memory.error());
        return;
    }
    stats.MemoryPercent = memory->load;
    // Used memory is total minus available. For example, 16 GiB total with 5 GiB available gives
    // 11 GiB used.
    stats.MemoryUsed = memory->total - memory->available;
    stats.MemoryTotal = memory->total;
}

void applySystemDisk(SystemStats& stats, const sysinfo::System& system) {
    const auto usage = systemDiskFrom(
        sysinfo::systemDiskPath(), [&](const std::string& path) { return sysinfo::volumeUsage(system, path); },
        [&] { return sysinfo::listPartitions(system); });
    // Nothing is logged here, since `systemDiskFrom` logs. On failure, the disk fields keep the
    // caller's values.
    if (!usage) return;
    stats.DiskPercent = usage->usedPercent;
    stats.DiskUsed = usage->used;
    stats.DiskTotal = usage->total;
}

void applyHostFacts(SystemStats& stats, const sysinfo::System& system) {
    const auto host = sysinfo::hostFacts(system);
    if (!host) {
        console::logLine("获取主机信息失败: " + host.error());
        return;
    }
    stats.Platform = host->platform + " " + host->platformVersion;
    stats.Uptime = host->uptime;
}

} // namespace

std::optional<sysinfo::VolumeUsage> systemDiskFrom(const std::string& systemPath, const VolumeUsageQuery& usageOf,
                                                   const std::function<sysinfo::PartitionListing()>& listPartitions) {
    // The partitions are listed only when the system path gives no answer.
    if (auto usage = usageOf(systemPath)) return *usage;
    const auto listing = listPartitions();
    // Logs when the listing fails or is empty, but still tries any entries that a failed listing
    // returned.
    if (listing.error || listing.entries.empty()) {
        console::logLine("获取磁盘信息失败: " + listing.error.value_or("<nil>"));
    }
    // Drives that answered stay usable beside one that did not.
    for (const auto& entry : listing.entries) {
        // The first mount point that answers wins, in listing order.
        if (auto usage = usageOf(entry.mountpoint)) return *usage;
    }
    return std::nullopt;
}

// Usage is taken between two readings 500 ms apart. A failure of either reading is logged and
// gives 0.0.
boost::asio::awaitable<double> sampleCpuUsage(const sysinfo::System& system) {
    // The wait is a timer, so no thread sits through it.
    const auto first = sysinfo::readCpuTimes(system);
    if (!first) {
        console::logLine("获取CPU使用率失败: " + first.error());
        co_return 0.0;
    }
    // The timer runs on the coroutine's own executor, so the coroutine resumes there after the
    // wait.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, cpuSampleInterval);
    co_await timer.async_wait(boost::asio::use_awaitable);
    const auto second = sysinfo::readCpuTimes(system);
    if (!second) {
        console::logLine("获取CPU使用率失败: " + second.error());
        co_return 0.0;
    }
    co_return sysinfo::cpuPercentBetween(*first, *second);
}

// `stats` is taken by value and filled step by step. A failed step leaves its fields as they came
// in, and the later steps still run.
SystemStats getBasicSystemInfo(SystemStats stats, const CollectorContext& context) {
    applyProcessorDescriptors(stats, context);
    applyMemory(stats, context.system);
    applySystemDisk(stats, context.system);
    applyHostFacts(stats, context.system);
    return stats;
}

} // namespace handlers
