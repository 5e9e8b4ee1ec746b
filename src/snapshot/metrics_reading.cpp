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

// Everything but the file systems, whose queries go to the volume desk.
MetricsReading readWithoutVolumes(const sysinfo::System& system) {
    MetricsReading reading;
    reading.cpuTimes = valueOf(sysinfo::readCpuTimes(system));
    reading.processors = valueOf(sysinfo::processorDescriptors(system));
    reading.memory = valueOf(sysinfo::memoryStatus(system));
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

std::optional<std::vector<DiskPartition>> filesystemsFrom(const VolumeAnswers& volumes) {
    const auto& listing = volumes.listing;
    if (listing.error && listing.entries.empty()) return std::nullopt;
    const auto partitions = partitionsFrom(listing, [&](const std::string& path) { return volumes.usageOf(path); });
    return partitions.value_or(std::vector<DiskPartition>{});
}

// A coroutine only so that it can be spawned on the pool.
boost::asio::awaitable<MetricsReading> readOnPool(const sysinfo::System& system) {
    co_return readWithoutVolumes(system);
}

} // namespace

MetricsReading readMetrics(const sysinfo::System& system) {
    auto reading = readWithoutVolumes(system);
    reading.filesystems = filesystemsFrom(answerVolumesHere(system));
    return reading;
}

boost::asio::awaitable<MetricsReading> collectMetrics(const CollectorContext& context) {
    // The volume queries go to the desk first and run while the pool reads the rest (which may block,
    // as the snapshot's queries may), so their answers are normally in by the time they are wanted.
    auto volumes = context.volumes->ask(context.system);
    auto read = readOnPool(context.system);
    auto reading = co_await boost::asio::co_spawn(context.blockingWork, std::move(read), boost::asio::use_awaitable);
    auto waiting = answersOf(std::move(volumes));
    const auto answers = co_await std::move(waiting);
    reading.filesystems = filesystemsFrom(answers);
    co_return reading;
}

} // namespace snapshot
