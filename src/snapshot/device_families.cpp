// File systems, disks and network interfaces: one series per device.
#include "families.h"

namespace snapshot {
namespace {

using sysinfo::DiskFigure;
using sysinfo::LinkFigure;
using sysinfo::TrafficFigure;

// A per-device family: the HELP and TYPE lines, then each device that has the figure.
template <class Device, class Field>
void perDevice(Exposition& out, const std::vector<Device>& devices, Field field, std::string_view name,
               std::string_view type, std::string_view help) {
    // Tracks whether the family header has been written. The HELP and TYPE lines appear just
    // before the first device that has the figure. A family no device has is left out entirely,
    // header included.
    bool any = false;
    for (const auto& device : devices) {
        if (!device.figures.has(field)) continue;
        if (!any) out.family(name, type, help);
        any = true;
        // Each sample carries a single label, the device name, and the figure's value.
        out.start(name).label("device", device.device).value(device.figures[field]);
    }
}

// Each listed volume's labels, with its usage where it answered.
template <class Figure>
void perVolume(Exposition& out, const std::vector<FileSystemSeries>& filesystems, std::string_view name,
               std::string_view help, Figure figure) {
    // Works like perDevice, but the figure comes from a callback and the type is always gauge. A
    // volume is skipped when the callback returns no value. The header appears only once some
    // volume has one.
    bool any = false;
    for (const auto& fs : filesystems) {
        const std::optional<double> value = figure(fs);
        if (!value) continue;
        if (!any) out.family(name, "gauge", help);
        any = true;
        out.start(name)
            .label("device", fs.entry.device)
            .label("fstype", fs.entry.fstype)
            .label("mountpoint", fs.entry.mountpoint)
            .value(*value);
    }
}

// Turns an optional count or flag into an optional double. For example, true becomes 1.0 and an
// empty optional stays empty.
template <class T>
std::optional<double> asNumber(const std::optional<T>& value) {
    return value ? std::optional(static_cast<double>(*value)) : std::nullopt;
}

} // namespace

// Families are written in alphabetical name order. Each figure is taken only from volumes whose
// usage query answered.
void writeFileSystems(Exposition& out, const std::vector<FileSystemSeries>& filesystems) {
    using Series = FileSystemSeries;
    perVolume(out, filesystems, "node_filesystem_avail_bytes", "Filesystem space available to non-root users in bytes.",
              [](const Series& fs) { return fs.usage ? asNumber(fs.usage->available) : std::nullopt; });
    perVolume(out, filesystems, "node_filesystem_device_error",
              "Whether an error occurred while getting statistics for the given device.",
              [](const Series& fs) { return std::optional(fs.usage ? 0.0 : 1.0); });
    perVolume(out, filesystems, "node_filesystem_files", "Filesystem total file nodes.",
              [](const Series& fs) { return fs.usage ? asNumber(fs.usage->files) : std::nullopt; });
    perVolume(out, filesystems, "node_filesystem_files_free", "Filesystem total free file nodes.",
              [](const Series& fs) { return fs.usage ? asNumber(fs.usage->filesFree) : std::nullopt; });
    perVolume(out, filesystems, "node_filesystem_free_bytes", "Filesystem free space in bytes.", [](const Series& fs) {
        return fs.usage ? std::optional(static_cast<double>(fs.usage->free)) : std::nullopt;
    });
    perVolume(out, filesystems, "node_filesystem_readonly", "Filesystem read-only status.",
              [](const Series& fs) { return fs.usage ? asNumber(fs.usage->readOnly) : std::nullopt; });
    perVolume(out, filesystems, "node_filesystem_size_bytes", "Filesystem size in bytes.", [](const Series& fs) {
        return fs.usage ? std::optional(static_cast<double>(fs.usage->total)) : std::nullopt;
    });
}

void writeDisks(Exposition& out, const std::vector<sysinfo::DiskStats>& disks) {
    struct Family {
        DiskFigure figure;
        std::string_view name, type, help;
    };
    // Each row pairs a figure with its family name, type and help text. The row order is the order
    // the families appear in the output. ioNow is the only gauge.
    constexpr Family families[] = {
        {DiskFigure::readsCompleted, "node_disk_reads_completed_total", "counter",
         "The total number of reads completed successfully."},
        {DiskFigure::readsMerged, "node_disk_reads_merged_total", "counter", "The total number of reads merged."},
        {DiskFigure::readBytes, "node_disk_read_bytes_total", "counter",
         "The total number of bytes read successfully."},
        {DiskFigure::readSeconds, "node_disk_read_time_seconds_total", "counter",
         "The total number of seconds spent by all reads."},
        {DiskFigure::writesCompleted, "node_disk_writes_completed_total", "counter",
         "The total number of writes completed successfully."},
        {DiskFigure::writesMerged, "node_disk_writes_merged_total", "counter", "The number of writes merged."},
        {DiskFigure::writtenBytes, "node_disk_written_bytes_total", "counter",
         "The total number of bytes written successfully."},
        {DiskFigure::writeSeconds, "node_disk_write_time_seconds_total", "counter",
         "This is the total number of seconds spent by all writes."},
        {DiskFigure::ioNow, "node_disk_io_now", "gauge", "The number of I/Os currently in progress."},
        {DiskFigure::ioSeconds, "node_disk_io_time_seconds_total", "counter", "Total seconds spent doing I/Os."},
        {DiskFigure::ioWeightedSeconds, "node_disk_io_time_weighted_seconds_total", "counter",
         "The weighted # of seconds spent doing I/Os."},
        {DiskFigure::discardsCompleted, "node_disk_discards_completed_total", "counter",
         "The total number of discards completed successfully."},
        {DiskFigure::discardsMerged, "node_disk_discards_merged_total", "counter",
         "The total number of discards merged."},
        {DiskFigure::discardedSectors, "node_disk_discarded_sectors_total", "counter",
         "The total number of sectors discarded successfully."},
        {DiskFigure::discardSeconds, "node_disk_discard_time_seconds_total", "counter",
         "This is the total number of seconds spent by all discards."},
        {DiskFigure::flushRequests, "node_disk_flush_requests_total", "counter",
         "The total number of flush requests completed successfully"},
        {DiskFigure::flushSeconds, "node_disk_flush_requests_time_seconds_total", "counter",
         "This is the total number of seconds spent by all flush requests."}};
    // Every family walks all the disks again, so a disk's samples are spread across the families
    // rather than grouped together.
    for (const auto& family : families)
        perDevice(out, disks, family.figure, family.name, family.type, family.help);
}

void writeTraffic(Exposition& out, const std::vector<sysinfo::InterfaceTraffic>& interfaces) {
    // The position of a name is the TrafficFigure value cast from its index. Entry i must
    // therefore name enum value i. All sixteen share the counter type and one help text.
    constexpr std::string_view names[] = {
        "node_network_receive_bytes_total",      "node_network_receive_packets_total",
        "node_network_receive_errs_total",       "node_network_receive_drop_total",
        "node_network_receive_fifo_total",       "node_network_receive_frame_total",
        "node_network_receive_compressed_total", "node_network_receive_multicast_total",
        "node_network_transmit_bytes_total",     "node_network_transmit_packets_total",
        "node_network_transmit_errs_total",      "node_network_transmit_drop_total",
        "node_network_transmit_fifo_total",      "node_network_transmit_colls_total",
        "node_network_transmit_carrier_total",   "node_network_transmit_compressed_total"};
    // Only the count is checked here, not the order of the names.
    static_assert(std::size(names) == sysinfo::Figures<TrafficFigure>::size);
    for (std::size_t i = 0; i < std::size(names); ++i)
        perDevice(out, interfaces, static_cast<TrafficFigure>(i), names[i], "counter", "Network device statistic.");
}

void writeLinks(Exposition& out, const std::vector<sysinfo::InterfaceLink>& links) {
    perDevice(out, links, LinkFigure::carrier, "node_network_carrier", "gauge", "Network device property: carrier.");
    // This header is written even when there are no links, so the family can appear without
    // samples. Each link gets one sample with value 1 and six string labels.
    out.family("node_network_info", "gauge", "Non-numeric data from /sys/class/net/<iface>, value is always 1.");
    for (const auto& link : links) {
        out.start("node_network_info")
            .label("address", link.address)
            .label("broadcast", link.broadcast)
            .label("device", link.device)
            .label("duplex", link.duplex)
            .label("ifalias", link.ifalias)
            .label("operstate", link.operstate)
            .value(1);
    }
    // The families are written in alphabetical name order; node_network_info falls between carrier
    // and mtu_bytes.
    perDevice(out, links, LinkFigure::mtuBytes, "node_network_mtu_bytes", "gauge",
              "Network device property: mtu_bytes.");
    perDevice(out, links, LinkFigure::speedBytes, "node_network_speed_bytes", "gauge",
              "Network device property: speed_bytes.");
    perDevice(out, links, LinkFigure::up, "node_network_up", "gauge", "Value is 1 if operstate is 'up', 0 otherwise.");
    perDevice(out, links, LinkFigure::receiveNohandler, "node_network_receive_nohandler_total", "counter",
              "Network device statistic receive_nohandler.");
}

} // namespace snapshot
