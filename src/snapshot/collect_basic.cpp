// The headline metrics: CPU, processors, memory, system disk and host facts.
#include "failure_log.h"
#include "snapshot/collectors.h"
#include "snapshot/rates.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

namespace snapshot {
namespace {

// The gap between the two CPU-time readings in sampleCpuUsage. The busy share is measured over
// this window, and each snapshot waits this long for it.
constexpr auto cpuSampleInterval = std::chrono::milliseconds(500);

void applyProcessorDescriptors(SystemStats& stats,
                               const sysinfo::Result<std::vector<sysinfo::ProcessorDescriptor>>& descriptors,
                               const CollectorContext& context) {
    // A failed query and an empty descriptor list are handled the same way. The core count falls
    // back to the count recorded at process start, and CPUFrequency keeps whatever the incoming
    // record held. An empty but successful list has no error of its own, so it is logged with
    // "<nil>".
    if (!descriptors || descriptors->empty()) {
        stats.CPUCores = context.processStartProcessorCount;
        failure::log(failure::processorDetails, descriptors ? failure::noErrorText : descriptors.error());
        return;
    }
    // Only the first descriptor is read. Its logical processor count and maximum clock stand for
    // the whole machine.
    stats.CPUCores = descriptors->front().logicalProcessors;
    stats.CPUFrequency = descriptors->front().maxClockMhz;
}

void applyMemory(SystemStats& stats, const sysinfo::Result<sysinfo::MemoryStatus>& memory) {
    if (!memory) {
        failure::log(failure::memory, memory.error());
        return;
    }
    stats.MemoryPercent = memory->load;
    // Used memory is derived as total minus available, so 16 GiB total with 6 GiB available gives
    // 10 GiB used. The percentage is the OS load figure, not computed from this difference.
    stats.MemoryUsed = memory->total - memory->available;
    stats.MemoryTotal = memory->total;
}

void applySystemDisk(SystemStats& stats, const VolumeUsageQuery& usageOf,
                     const std::function<sysinfo::PartitionListing()>& listPartitions) {
    const auto usage = systemDiskFrom(sysinfo::systemDiskPath(), usageOf, listPartitions);
    // systemDiskFrom has already logged any listing failure. When no volume answers, the disk
    // fields keep their incoming values.
    if (!usage) return;
    stats.DiskPercent = usage->usedPercent;
    stats.DiskUsed = usage->used;
    stats.DiskTotal = usage->total;
}

void applyHostFacts(SystemStats& stats, const sysinfo::Result<sysinfo::HostFacts>& host) {
    if (!host) {
        failure::log(failure::host, host.error());
        return;
    }
    // The name and version are joined by one space, even when the version is empty.
    stats.Platform = host->platform + " " + host->platformVersion;
    stats.Uptime = host->uptime;
}

} // namespace

// The system path is asked first, and the partition listing is only read when that fails. The
// result is the first listed mountpoint that answers, in listing order.
std::optional<sysinfo::VolumeUsage> systemDiskFrom(const std::string& systemPath, const VolumeUsageQuery& usageOf,
                                                   const std::function<sysinfo::PartitionListing()>& listPartitions) {
    if (auto usage = usageOf(systemPath)) return *usage;
    const auto listing = listPartitions();
    // A listing error, or a listing with no entries, is logged. The entries that came back are
    // still tried below.
    if (listing.error || listing.entries.empty()) {
        failure::log(failure::systemDisk, listing.error ? *listing.error : failure::noErrorText);
    }
    // Drives that answered stay usable beside one that did not.
    for (const auto& entry : listing.entries) {
        if (auto usage = usageOf(entry.mountpoint)) return *usage;
    }
    return std::nullopt;
}

boost::asio::awaitable<double> sampleCpuUsage(const sysinfo::System& system) {
    // The wait is a timer, so no thread sits through it.
    const auto first = sysinfo::readCpuTimes(system);
    if (!first) {
        failure::log(failure::cpuUsage, first.error());
        co_return 0.0;
    }
    // The timer runs on the coroutine's own executor, so the second reading resumes there after
    // the interval.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, cpuSampleInterval);
    co_await timer.async_wait(boost::asio::use_awaitable);
    const auto second = sysinfo::readCpuTimes(system);
    if (!second) {
        failure::log(failure::cpuUsage, second.error());
        co_return 0.0;
    }
    // A failure of either reading yields 0.0 rather than a partial figure.
    co_return busyShareBetween(*first, *second).percent;
}

// All queries run here, in MachineReadings field order, and nothing is logged yet. Failures are
// logged later, when the apply steps meet them, so the log follows the snapshot's order.
MachineReadings readMachine(const CollectorContext& context) {
    const auto& system = context.system;
    return {sysinfo::processorDescriptors(system), sysinfo::memoryStatus(system),
            sysinfo::hostFacts(system),      sysinfo::countProcessesAndThreads(system),
            readNetwork(system),             sysinfo::diskCounters(system)};
}

// The record is taken by value and returned. The order of the apply calls sets the order of their
// failure lines. The lambdas capture volumes by reference and are used only during this call.
SystemStats getBasicSystemInfo(SystemStats stats, const MachineReadings& readings, const VolumeReading& volumes,
                               const CollectorContext& context) {
    applyProcessorDescriptors(stats, readings.processors, context);
    applyMemory(stats, readings.memory);
    applySystemDisk(
        stats, [&](const std::string& path) { return volumes.usageOf(path); }, [&] { return volumes.listing; });
    applyHostFacts(stats, readings.host);
    return stats;
}

} // namespace snapshot
