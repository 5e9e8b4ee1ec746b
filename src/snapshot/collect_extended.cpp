// The detail collectors: processes and threads, network, partitions and disk I/O.
#include "failure_log.h"
#include "snapshot/collectors.h"

namespace snapshot {

// A failed tally is logged and gives zero processes and zero threads.
std::pair<std::int64_t, std::int64_t> getProcessAndThreadCount(const sysinfo::Result<sysinfo::ProcessTally>& tally) {
    if (!tally) {
        failure::log(failure::processes, tally.error());
        return {0, 0};
    }
    return {tally->processes, tally->threads};
}

// This overload runs the query itself, then reduces it as above.
std::pair<std::int64_t, std::int64_t> getProcessAndThreadCount(const sysinfo::System& system) {
    return getProcessAndThreadCount(sysinfo::countProcessesAndThreads(system));
}

NetworkReading readNetwork(const sysinfo::System& system) {
    NetworkReading reading{sysinfo::interfaceCounters(system)};
    // Sockets are counted only when the interface counters were read; otherwise they stay 0.
    if (reading.interfaces) reading.sockets = sysinfo::countSockets(system);
    return reading;
}

NetworkStats getNetworkStats(const NetworkReading& reading) {
    const auto& counters = reading.interfaces;
    // On failure the whole NetworkStats is default-constructed, socket count included.
    if (!counters) {
        failure::log(failure::network, counters.error());
        return {};
    }
    return {counters->bytesSent, counters->bytesRecv, counters->packetsSent, counters->packetsRecv, reading.sockets};
}

// The result is absent only when the listing had no error and no usable entry answered. A listing
// error gives a present but empty list, and answering drives are still added to it. Entries with
// an empty fstype, or whose usage query fails, are skipped.
DiskPartitionList partitionsFrom(const sysinfo::PartitionListing& listing, const VolumeUsageQuery& usageOf) {
    // A failed listing is an empty list, not an absent one; drives that answered are still shown.
    DiskPartitionList partitions;
    if (listing.error) partitions.emplace();
    for (const auto& entry : listing.entries) {
        if (entry.fstype.empty()) continue;
        const auto usage = usageOf(entry.mountpoint);
        if (!usage) continue;
        if (!partitions) partitions.emplace();
        partitions->push_back(
            {entry.device, entry.mountpoint, entry.fstype, usage->total, usage->used, usage->free, usage->usedPercent});
    }
    return partitions;
}

namespace {

DiskPartitionList partitionsLogged(const sysinfo::PartitionListing& listing, const VolumeUsageQuery& usageOf) {
    // The listing error is logged once here, before partitionsFrom decides the list.
    if (listing.error) failure::log(failure::partitions, *listing.error);
    return partitionsFrom(listing, usageOf);
}

} // namespace

// An empty vector gives a default DiskIOStats.
DiskIOStats sumDiskCounters(const std::vector<sysinfo::DiskCounters>& disks) {
    DiskIOStats sum;
    for (const auto& disk : disks) {
        sum.ReadCount += disk.readCount;
        sum.WriteCount += disk.writeCount;
        sum.ReadBytes += disk.readBytes;
        sum.WriteBytes += disk.writeBytes;
        sum.ReadTime += disk.readSeconds;
        sum.WriteTime += disk.writeSeconds;
    }
    return sum;
}

DiskIOStats getDiskIOStats(const sysinfo::Result<std::vector<sysinfo::DiskCounters>>& disks) {
    if (!disks) {
        failure::log(failure::diskIO, disks.error());
        return {};
    }
    return sumDiskCounters(*disks);
}

SystemStats getExtendedSystemInfo(SystemStats stats, const MachineReadings& readings, const VolumeReading& volumes) {
    // These steps log their failures in this order: processes, network, partitions, disk I/O.
    std::tie(stats.ProcessCount, stats.ThreadCount) = getProcessAndThreadCount(readings.processes);
    stats.NetworkStats = getNetworkStats(readings.network);
    stats.DiskPartitions =
        partitionsLogged(volumes.listing, [&](const std::string& path) { return volumes.usageOf(path); });
    stats.DiskIO = getDiskIOStats(readings.disks);
    // Temperature is set to 0 on every snapshot.
    stats.Temperature = 0;
    return stats;
}

} // namespace snapshot
