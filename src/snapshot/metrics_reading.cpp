// What one scrape reads: the OS's counters, each listed volume, the connection count, the time,
// the sensors, the network tables and the clock's discipline; none of it waits for a sample.
#include "handoff/awaiting.h"
#include "snapshot/metrics.h"
#include "snapshot/volume_queries.h"

#include <chrono>

namespace snapshot {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The sockets the dashboard counts, from the kernel's socket counts where they were read;
// elsewhere from the OS's socket tables.
std::int64_t connectionsFrom(const sysinfo::Part<std::vector<sysinfo::NamedFigure>>& sockstat,
                             const sysinfo::System& system) {
    if (!sockstat.value || !*sockstat.value) return sysinfo::countSockets(system);
    return sysinfo::socketsIn(**sockstat.value);
}

// Everything but the file systems, whose queries go to the volume desk.
MetricsReading readWithoutVolumes(const sysinfo::System& system) {
    MetricsReading reading;
    reading.counters = sysinfo::readCounters(system);
    reading.connections = connectionsFrom(reading.counters.sockstat, system);
    reading.time = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    reading.sensors = sysinfo::readSensors(system);
    reading.networkTables = sysinfo::readNetworkTables(system);
    reading.clock = sysinfo::readClockDiscipline();
    return reading;
}

// Each listed volume with its usage; one that did not answer (in time) is a device error.
std::vector<FileSystemSeries> seriesOf(const VolumeReading& volumes) {
    std::vector<FileSystemSeries> series;
    for (const auto& entry : volumes.listing.entries) {
        if (entry.fstype.empty()) continue;
        const auto usage = volumes.usageOf(entry.mountpoint);
        series.push_back({entry, usage ? std::optional(*usage) : std::nullopt});
    }
    return series;
}

// The listing as the partition cards take it: a failed listing shows none of its entries.
sysinfo::Result<std::vector<FileSystemSeries>> fileSystemsFrom(const VolumeReading& volumes) {
    if (volumes.listing.error) return std::unexpected(*volumes.listing.error);
    return seriesOf(volumes);
}

} // namespace

MetricsReading readMetrics(const sysinfo::System& system) {
    auto reading = readWithoutVolumes(system);
    const auto start = Clock::now();
    // Emplaced, not assigned: g++ 12 at -O2 assigns a failed expected into the optional without taking
    // its message from the source, which then frees it twice.
    reading.filesystems.value.emplace(fileSystemsFrom(readVolumesHere(system)));
    reading.filesystems.seconds = secondsSince(start);
    return reading;
}

boost::asio::awaitable<MetricsReading> collectMetrics(const CollectorContext& context) {
    // The volume queries go to the desk first and run while the pool reads the rest (which may block,
    // as the snapshot's queries may), so their answers are normally in by the time they are wanted.
    const auto start = Clock::now();
    auto volumes = context.volumes->ask(context.system);
    auto read = [&context] { return readWithoutVolumes(context.system); };
    auto reading = co_await handoff::onPool(context.blockingWork, std::move(read));
    const auto volumeReading = co_await readingOf(std::move(volumes));
    reading.filesystems.value.emplace(fileSystemsFrom(volumeReading));
    reading.filesystems.seconds = secondsSince(start);
    co_return reading;
}

} // namespace snapshot
