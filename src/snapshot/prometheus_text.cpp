// The text exposition format, version 0.0.4.
#include "snapshot/json_writer.h"
#include "snapshot/metrics.h"

namespace snapshot {
namespace {

// Label values escape backslash, double quote and line feed.
std::string labelValue(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string number(double value) {
    std::string out;
    if (!json::appendFloat(out, value)) return value != value ? "NaN" : value > 0 ? "+Inf" : "-Inf";
    return out;
}

struct Exposition {
    std::string text;

    void family(std::string_view name, std::string_view type, std::string_view help) {
        text += "# HELP ";
        text += name;
        text += ' ';
        text += help;
        text += "\n# TYPE ";
        text += name;
        text += ' ';
        text += type;
        text += '\n';
    }
    // A family of one unlabelled sample.
    void single(std::string_view name, std::string_view type, std::string_view help, double value) {
        family(name, type, help);
        sample(name, "", value);
    }
    void sample(std::string_view name, std::string_view labels, double value) {
        text += name;
        if (!labels.empty()) {
            text += '{';
            text += labels;
            text += '}';
        }
        text += ' ';
        text += number(value);
        text += '\n';
    }
};

std::string partitionLabels(const DiskPartition& partition) {
    return "device=\"" + labelValue(partition.Device) + "\",fstype=\"" + labelValue(partition.Fstype) +
           "\",mountpoint=\"" + labelValue(partition.Mountpoint) + "\"";
}

} // namespace

std::string formatMetrics(const MetricsReading& reading, std::string_view version) {
    Exposition out;
    const auto collector = [&](std::string_view name, bool success) {
        out.sample("velkaro_scrape_collector_success", "collector=\"" + std::string(name) + "\"", success ? 1 : 0);
    };
    if (reading.cpuTimes) {
        out.family("velkaro_cpu_seconds_total", "counter", "Seconds the processors spent in each mode, summed over processors.");
        out.sample("velkaro_cpu_seconds_total", "mode=\"idle\"", reading.cpuTimes->idle);
        out.sample("velkaro_cpu_seconds_total", "mode=\"system\"", reading.cpuTimes->system);
        out.sample("velkaro_cpu_seconds_total", "mode=\"user\"", reading.cpuTimes->user);
    }
    if (reading.processors && !reading.processors->empty()) {
        double logical = 0;
        for (const auto& package : *reading.processors) logical += package.logicalProcessors;
        out.family("velkaro_cpu_logical_processors", "gauge", "Logical processors of all packages.");
        out.sample("velkaro_cpu_logical_processors", "", logical);
        out.family("velkaro_cpu_max_frequency_hertz", "gauge", "Rated maximum clock of the first processor package.");
        out.sample("velkaro_cpu_max_frequency_hertz", "", reading.processors->front().maxClockMhz * 1e6);
    }
    if (reading.memory) {
        out.family("velkaro_memory_total_bytes", "gauge", "Physical memory.");
        out.sample("velkaro_memory_total_bytes", "", static_cast<double>(reading.memory->total));
        out.family("velkaro_memory_available_bytes", "gauge", "Physical memory available without swapping.");
        out.sample("velkaro_memory_available_bytes", "", static_cast<double>(reading.memory->available));
    }
    if (reading.filesystems) {
        out.family("velkaro_filesystem_size_bytes", "gauge", "Size of each mounted file system.");
        for (const auto& fs : *reading.filesystems)
            out.sample("velkaro_filesystem_size_bytes", partitionLabels(fs), static_cast<double>(fs.Total));
        out.family("velkaro_filesystem_free_bytes", "gauge", "Free bytes of each mounted file system.");
        for (const auto& fs : *reading.filesystems)
            out.sample("velkaro_filesystem_free_bytes", partitionLabels(fs), static_cast<double>(fs.Free));
    }
    if (reading.processes) {
        out.family("velkaro_processes", "gauge", "Processes that exist.");
        out.sample("velkaro_processes", "", static_cast<double>(reading.processes->processes));
        out.family("velkaro_threads", "gauge", "Threads of those processes.");
        out.sample("velkaro_threads", "", static_cast<double>(reading.processes->threads));
    }
    const auto counter = [&](std::string_view name, std::string_view help, std::uint64_t value) {
        out.single(name, "counter", help, static_cast<double>(value));
    };
    if (reading.network) {
        counter("velkaro_network_receive_bytes_total", "Bytes received over all interfaces.", reading.network->bytesRecv);
        counter("velkaro_network_transmit_bytes_total", "Bytes sent over all interfaces.", reading.network->bytesSent);
        counter("velkaro_network_receive_packets_total", "Unicast packets received over all interfaces.",
                reading.network->packetsRecv);
        counter("velkaro_network_transmit_packets_total", "Unicast packets sent over all interfaces.",
                reading.network->packetsSent);
    }
    out.single("velkaro_network_connections", "gauge", "Open TCP and UDP sockets of both IP families.",
               static_cast<double>(reading.connections));
    if (reading.disks) {
        const auto sum = sumDiskCounters(*reading.disks);
        counter("velkaro_disk_reads_completed_total", "Read operations of the fixed disks.", sum.ReadCount);
        counter("velkaro_disk_writes_completed_total", "Write operations of the fixed disks.", sum.WriteCount);
        counter("velkaro_disk_read_bytes_total", "Bytes read from the fixed disks.", sum.ReadBytes);
        counter("velkaro_disk_written_bytes_total", "Bytes written to the fixed disks.", sum.WriteBytes);
        counter("velkaro_disk_read_time_seconds_total", "Whole seconds spent reading.", sum.ReadTime);
        counter("velkaro_disk_write_time_seconds_total", "Whole seconds spent writing.", sum.WriteTime);
    }
    if (reading.bootTime) {
        out.family("velkaro_boot_time_seconds", "gauge", "When the system started, in seconds since the Unix epoch.");
        out.sample("velkaro_boot_time_seconds", "", *reading.bootTime);
    }
    out.family("velkaro_build_info", "gauge", "The running Velkaro build; always 1.");
    out.sample("velkaro_build_info", "version=\"" + labelValue(version) + "\"", 1);
    out.family("velkaro_scrape_collector_success", "gauge", "Whether each part of this scrape could be read.");
    collector("cpu", reading.cpuTimes.has_value());
    collector("processors", reading.processors.has_value());
    collector("memory", reading.memory.has_value());
    collector("filesystem", reading.filesystems.has_value());
    collector("processes", reading.processes.has_value());
    collector("network", reading.network.has_value());
    collector("disk", reading.disks.has_value());
    collector("host", reading.bootTime.has_value());
    return std::move(out.text);
}

} // namespace snapshot
