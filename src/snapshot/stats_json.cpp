/*
 * Encodes a SystemStats snapshot as one JSON object, with a nested network object, a partition
 * array or null, and a disk I/O object. Integers and strings are written directly. Each floating
 * figure goes through number, whose result FirstFailure inspects. Writing goes on after a failure,
 * but the text is then discarded and the first reason is returned instead.
 */
#include "snapshot/stats_json.h"

#include "snapshot/json_writer.h"

namespace snapshot {
namespace {

// The first figure that has no JSON form; it ends the encoding.
struct FirstFailure {
    std::string reason;
    void operator()(std::expected<void, std::string> written) {
        // Only the first error is kept and later ones are dropped, so the reason names the
        // earliest failing figure in writing order.
        if (!written && reason.empty()) reason = std::move(written.error());
    }
};

void writeNetwork(json::ObjectWriter object, const NetworkStats& network) {
    object.integer("bytesSent", network.BytesSent);
    object.integer("bytesRecv", network.BytesRecv);
    object.integer("packetsSent", network.PacketsSent);
    object.integer("packetsRecv", network.PacketsRecv);
    object.integer("connections", network.Connections);
    object.close();
}

// This takes the shared FirstFailure, so one partition's percent can fail the whole encoding.
void writePartition(json::ObjectWriter object, FirstFailure& failed, const DiskPartition& partition) {
    object.string("device", partition.Device);
    object.string("mountpoint", partition.Mountpoint);
    object.string("fstype", partition.Fstype);
    object.integer("total", partition.Total);
    object.integer("used", partition.Used);
    object.integer("free", partition.Free);
    failed(object.number("usedPercent", partition.UsedPercent));
    object.close();
}

void writeDiskIO(json::ObjectWriter object, const DiskIOStats& io) {
    object.integer("readCount", io.ReadCount);
    object.integer("writeCount", io.WriteCount);
    object.integer("readBytes", io.ReadBytes);
    object.integer("writeBytes", io.WriteBytes);
    object.integer("readTime", io.ReadTime);
    object.integer("writeTime", io.WriteTime);
    object.close();
}

} // namespace

std::expected<std::string, std::string> encodeStats(const SystemStats& stats) {
    std::string out;
    out.reserve(1024);
    FirstFailure failed;
    json::ObjectWriter object(out);
    failed(object.number("cpuPercent", stats.CPUPercent));
    object.integer("cpuCores", stats.CPUCores);
    failed(object.number("cpuFrequency", stats.CPUFrequency));
    failed(object.number("memoryPercent", stats.MemoryPercent));
    object.integer("memoryUsed", stats.MemoryUsed);
    object.integer("memoryTotal", stats.MemoryTotal);
    failed(object.number("diskPercent", stats.DiskPercent));
    object.integer("diskUsed", stats.DiskUsed);
    object.integer("diskTotal", stats.DiskTotal);
    object.string("platform", stats.Platform);
    object.integer("uptime", stats.Uptime);
    object.string("timestamp", stats.Timestamp);
    object.integer("processCount", stats.ProcessCount);
    object.integer("threadCount", stats.ThreadCount);
    writeNetwork(object.object("networkStats"), stats.NetworkStats);
    // A missing partition list is written as null, unlike an empty list, which is written as an
    // empty array.
    if (!stats.DiskPartitions) {
        object.null("diskPartitions");
    } else {
        auto partitions = object.array("diskPartitions");
        // Each partition gets its own object inside the array, and writePartition closes it.
        for (const auto& partition : *stats.DiskPartitions) writePartition(partitions.object(), failed, partition);
        partitions.close();
    }
    writeDiskIO(object.object("diskIO"), stats.DiskIO);
    failed(object.number("temperature", stats.Temperature));
    object.close();
    // Any failure returns only its reason, and the partly written text is dropped.
    if (!failed.reason.empty()) return std::unexpected(std::move(failed.reason));
    return out;
}

} // namespace snapshot
