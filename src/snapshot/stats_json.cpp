#include "snapshot/stats_json.h"

#include "snapshot/json_writer.h"

namespace snapshot {
namespace {

// Builds one object; the first unencodable figure is kept and ends the encoding.
struct ObjectWriter {
    std::string& out;
    std::string* error;
    bool first = true;

    explicit ObjectWriter(std::string& text, std::string* failure) : out(text), error(failure) { out += '{'; }

    void key(std::string_view name) {
        if (!first) out += ',';
        first = false;
        out += '"';
        out += name;
        out += "\":";
    }
    void field(std::string_view name, std::int64_t value) {
        key(name);
        json::appendInteger(out, value);
    }
    void field(std::string_view name, std::uint64_t value) {
        key(name);
        json::appendInteger(out, value);
    }
    void field(std::string_view name, const std::string& value) {
        key(name);
        json::appendString(out, value);
    }
    void field(std::string_view name, double value) {
        key(name);
        if (auto written = json::appendFloat(out, value); !written && error->empty()) *error = written.error();
    }
    void close() { out += '}'; }
};

void writeNetwork(std::string& out, std::string* error, const NetworkStats& network) {
    ObjectWriter object(out, error);
    object.field("bytesSent", network.BytesSent);
    object.field("bytesRecv", network.BytesRecv);
    object.field("packetsSent", network.PacketsSent);
    object.field("packetsRecv", network.PacketsRecv);
    object.field("connections", network.Connections);
    object.close();
}

void writePartition(std::string& out, std::string* error, const DiskPartition& partition) {
    ObjectWriter object(out, error);
    object.field("device", partition.Device);
    object.field("mountpoint", partition.Mountpoint);
    object.field("fstype", partition.Fstype);
    object.field("total", partition.Total);
    object.field("used", partition.Used);
    object.field("free", partition.Free);
    object.field("usedPercent", partition.UsedPercent);
    object.close();
}

void writeDiskIO(std::string& out, std::string* error, const DiskIOStats& io) {
    ObjectWriter object(out, error);
    object.field("readCount", io.ReadCount);
    object.field("writeCount", io.WriteCount);
    object.field("readBytes", io.ReadBytes);
    object.field("writeBytes", io.WriteBytes);
    object.field("readTime", io.ReadTime);
    object.field("writeTime", io.WriteTime);
    object.close();
}

} // namespace

std::expected<std::string, std::string> encodeStats(const SystemStats& stats) {
    std::string out;
    out.reserve(1024);
    std::string error;
    ObjectWriter object(out, &error);
    object.field("cpuPercent", stats.CPUPercent);
    object.field("cpuCores", stats.CPUCores);
    object.field("cpuFrequency", stats.CPUFrequency);
    object.field("memoryPercent", stats.MemoryPercent);
    object.field("memoryUsed", stats.MemoryUsed);
    object.field("memoryTotal", stats.MemoryTotal);
    object.field("diskPercent", stats.DiskPercent);
    object.field("diskUsed", stats.DiskUsed);
    object.field("diskTotal", stats.DiskTotal);
    object.field("platform", stats.Platform);
    object.field("uptime", stats.Uptime);
    object.field("timestamp", stats.Timestamp);
    object.field("processCount", stats.ProcessCount);
    object.field("threadCount", stats.ThreadCount);
    object.key("networkStats");
    writeNetwork(out, &error, stats.NetworkStats);
    object.key("diskPartitions");
    if (!stats.DiskPartitions) {
        out += "null";
    } else {
        out += '[';
        for (std::size_t i = 0; i < stats.DiskPartitions->size(); ++i) {
            if (i > 0) out += ',';
            writePartition(out, &error, (*stats.DiskPartitions)[i]);
        }
        out += ']';
    }
    object.key("diskIO");
    writeDiskIO(out, &error, stats.DiskIO);
    object.field("temperature", stats.Temperature);
    object.close();
    if (!error.empty()) return std::unexpected(error);
    return out;
}

} // namespace snapshot
