#pragma once
// The Prometheus view of the machine: running totals and current sizes, never a timed sample, so
// a scrape costs little and the rates are the scraper's to compute.
#include "snapshot/collectors.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

namespace snapshot {

// What one scrape read; a part whose query failed stays empty and is marked as failed.
struct MetricsReading {
    std::optional<sysinfo::CpuTimes> cpuTimes;
    std::optional<std::vector<sysinfo::ProcessorDescriptor>> processors;
    std::optional<sysinfo::MemoryStatus> memory;
    std::optional<std::vector<DiskPartition>> filesystems;
    std::optional<sysinfo::ProcessTally> processes;
    std::optional<sysinfo::InterfaceCounters> network;
    std::int64_t connections = 0;
    std::optional<std::vector<sysinfo::DiskCounters>> disks;
    std::optional<double> bootTime; // seconds since the Unix epoch
};

MetricsReading readMetrics(const sysinfo::System& system);

// The text exposition format, version 0.0.4.
std::string formatMetrics(const MetricsReading& reading, std::string_view version);

// The reading, taken on the blocking pool; no sample wait.
boost::asio::awaitable<MetricsReading> collectMetrics(const CollectorContext& context);

} // namespace snapshot
