#pragma once
// The Prometheus view of the machine in node_exporter's names, labels, units and types: running
// totals and current sizes, never a timed sample, so a scrape costs little and the rates are the
// scraper's to compute.
#include "snapshot/collectors.h"
#include "sysinfo/clock_discipline.h"
#include "sysinfo/counters.h"
#include "sysinfo/network_tables.h"
#include "sysinfo/sensors.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

namespace snapshot {

// One listed volume; without usage its query failed (node_filesystem_device_error 1).
struct FileSystemSeries {
    sysinfo::PartitionEntry entry;
    std::optional<sysinfo::VolumeUsage> usage;
};

// What one scrape read.
struct MetricsReading {
    sysinfo::CounterReading counters;
    sysinfo::Part<std::vector<FileSystemSeries>> filesystems;
    std::int64_t connections = 0;
    double time = 0; // seconds since the Unix epoch
    sysinfo::SensorReading sensors;
    sysinfo::NetworkTables networkTables;
    sysinfo::Part<sysinfo::Figures<sysinfo::ClockFigure>> clock;
};

MetricsReading readMetrics(const sysinfo::System& system);

// The text exposition format, version 0.0.4.
std::string formatMetrics(const MetricsReading& reading, std::string_view version);

// The reading, taken on the blocking pool; no sample wait.
boost::asio::awaitable<MetricsReading> collectMetrics(const CollectorContext& context);

} // namespace snapshot
