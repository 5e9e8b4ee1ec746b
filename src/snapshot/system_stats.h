#pragma once
// The snapshot record: one per /api/stats request, its fields in wire order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace snapshot {

struct NetworkStats {
    std::uint64_t BytesSent = 0;
    std::uint64_t BytesRecv = 0;
    std::uint64_t PacketsSent = 0;
    std::uint64_t PacketsRecv = 0;
    std::int64_t Connections = 0;
};

struct DiskIOStats {
    std::uint64_t ReadCount = 0;
    std::uint64_t WriteCount = 0;
    std::uint64_t ReadBytes = 0;
    std::uint64_t WriteBytes = 0;
    std::uint64_t ReadTime = 0;  // whole seconds
    std::uint64_t WriteTime = 0; // whole seconds
};

struct DiskPartition {
    std::string Device;
    std::string Mountpoint;
    std::string Fstype;
    std::uint64_t Total = 0;
    std::uint64_t Used = 0;
    std::uint64_t Free = 0;
    double UsedPercent = 0;
};

// Absent (no partition qualified), empty (the listing failed) or filled: three states on the wire.
using DiskPartitionList = std::optional<std::vector<DiskPartition>>;

struct SystemStats {
    double CPUPercent = 0;
    std::int64_t CPUCores = 0;
    double CPUFrequency = 0; // MHz
    double MemoryPercent = 0;
    std::uint64_t MemoryUsed = 0;
    std::uint64_t MemoryTotal = 0;
    double DiskPercent = 0;
    std::uint64_t DiskUsed = 0;
    std::uint64_t DiskTotal = 0;
    std::string Platform;
    std::uint64_t Uptime = 0; // seconds
    std::string Timestamp;    // local "YYYY-MM-DD hh:mm:ss"
    std::int64_t ProcessCount = 0;
    std::int64_t ThreadCount = 0;
    snapshot::NetworkStats NetworkStats;
    DiskPartitionList DiskPartitions;
    DiskIOStats DiskIO;
    double Temperature = 0;
};

} // namespace snapshot
