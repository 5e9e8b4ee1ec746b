#pragma once
// The collectors: each fills its fields of a snapshot from the system-information layer, logs one
// line when its query fails, and leaves its figures at zero or empty.
#include "snapshot/system_stats.h"
#include "snapshot/volume_queries.h"
#include "sysinfo/sysinfo.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <utility>

namespace snapshot {

// What every snapshot is collected from; made once at start.
struct CollectorContext {
    sysinfo::System system;
    std::int64_t processStartProcessorCount = 1;
    boost::asio::any_io_executor blockingWork; // where queries that may block run
    std::shared_ptr<VolumeQueries> volumes = std::make_shared<VolumeQueries>(); // shared by copies
};

// A fresh snapshot: the CPU sample, the headline figures, the detail collectors, the local time.
// Held by pointer, as the pool's readings are: a record held by value would sit in the frame of
// every coroutine that waits for it, for the whole sample.
boost::asio::awaitable<std::unique_ptr<SystemStats>> getSystemStats(const CollectorContext& context);

// The headline stage begins with the CPU sample: the busy share of two readings 500 ms apart,
// awaited on a timer; 0 when a reading fails.
boost::asio::awaitable<double> sampleCpuUsage(const sysinfo::System& system);

// What the queries that may block read for one snapshot, volumes aside, before any of it is
// applied: they run beside the CPU sample, and their failures are logged in the snapshot's order.
struct NetworkReading {
    sysinfo::Result<sysinfo::InterfaceCounters> interfaces;
    std::int64_t sockets = 0; // counted only where the interfaces were read
};
struct MachineReadings {
    sysinfo::Result<std::vector<sysinfo::ProcessorDescriptor>> processors;
    sysinfo::Result<sysinfo::MemoryStatus> memory;
    sysinfo::Result<sysinfo::HostFacts> host;
    sysinfo::Result<sysinfo::ProcessTally> processes;
    NetworkReading network;
    sysinfo::Result<std::vector<sysinfo::DiskCounters>> disks;
};
MachineReadings readMachine(const CollectorContext& context);
NetworkReading readNetwork(const sysinfo::System& system);

// The rest of the headline stage: processor descriptors, memory, system disk (from the volume
// answers), host facts.
SystemStats getBasicSystemInfo(SystemStats stats, const MachineReadings& readings, const VolumeReading& volumes,
                               const CollectorContext& context);

// Processes and threads, network, partitions (from the volume answers), disk I/O and the temperature.
SystemStats getExtendedSystemInfo(SystemStats stats, const MachineReadings& readings, const VolumeReading& volumes);

// Each detail step over its reading, and the same reading here.
std::pair<std::int64_t, std::int64_t> getProcessAndThreadCount(const sysinfo::Result<sysinfo::ProcessTally>& tally);
std::pair<std::int64_t, std::int64_t> getProcessAndThreadCount(const sysinfo::System& system);
NetworkStats getNetworkStats(const NetworkReading& reading);
DiskIOStats getDiskIOStats(const sysinfo::Result<std::vector<sysinfo::DiskCounters>>& disks);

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

} // namespace snapshot
