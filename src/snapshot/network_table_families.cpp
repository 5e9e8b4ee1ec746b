// The neighbour table, connection tracking, the per-processor packet queues, the UDP socket queues
// and the kernel clock's discipline in node_exporter's arp, conntrack, softnet, udp_queues and timex
// families.
#include "families.h"

#include <span>
#include <tuple>

namespace snapshot {
namespace {

using sysinfo::ClockFigure;
using sysinfo::ConntrackFigure;

// The name, type and help of a one-sample family, paired with a field in the static tables below.
struct Family {
    std::string_view name, type, help;
};

// Writes families in table order, skipping any field the reading lacks. Callers name Field
// explicitly because an array does not deduce a span's element type.
template <class Field>
void figures(Exposition& out, const sysinfo::Figures<Field>& values,
             std::span<const std::pair<Field, Family>> families) {
    for (const auto& [field, family] : families)
        if (values.has(field)) out.single(family.name, family.type, family.help, values[field]);
}

} // namespace

void writeArp(Exposition& out, const std::vector<sysinfo::DeviceCount>& entries) {
    // With no entries, not even the family header is written.
    if (entries.empty()) return;
    out.family("node_arp_entries", "gauge", "ARP entries by device");
    // One sample per device, labelled by the device's name, whose value is that device's entry
    // count.
    for (const auto& [device, count] : entries)
        out.start("node_arp_entries").label("device", device).value(count);
}

void writeConntrack(Exposition& out, const sysinfo::Figures<ConntrackFigure>& conntrack) {
    // Every conntrack family here is typed gauge, the stat counts included. Built once as a static
    // constant.
    static constexpr std::pair<ConntrackFigure, Family> families[] = {
        {ConntrackFigure::entries,
         {"node_nf_conntrack_entries", "gauge", "Number of currently allocated flow entries for connection tracking."}},
        {ConntrackFigure::entriesLimit,
         {"node_nf_conntrack_entries_limit", "gauge", "Maximum size of connection tracking table."}},
        {ConntrackFigure::drop,
         {"node_nf_conntrack_stat_drop", "gauge", "Number of packets dropped due to conntrack failure."}},
        {ConntrackFigure::earlyDrop,
         {"node_nf_conntrack_stat_early_drop", "gauge",
          "Number of dropped conntrack entries to make room for new ones, if maximum table size was reached."}},
        {ConntrackFigure::found,
         {"node_nf_conntrack_stat_found", "gauge", "Number of searched entries which were successful."}},
        {ConntrackFigure::ignore,
         {"node_nf_conntrack_stat_ignore", "gauge",
          "Number of packets seen which are already connected to a conntrack entry."}},
        {ConntrackFigure::insert,
         {"node_nf_conntrack_stat_insert", "gauge", "Number of entries inserted into the list."}},
        {ConntrackFigure::insertFailed,
         {"node_nf_conntrack_stat_insert_failed", "gauge",
          "Number of entries for which list insertion was attempted but failed."}},
        {ConntrackFigure::invalid,
         {"node_nf_conntrack_stat_invalid", "gauge", "Number of packets seen which can not be tracked."}},
        {ConntrackFigure::searchRestart,
         {"node_nf_conntrack_stat_search_restart", "gauge",
          "Number of conntrack table lookups which had to be restarted due to hashtable resizes."}}};
    // Field is given explicitly so the fixed array converts to the span parameter.
    figures<ConntrackFigure>(out, conntrack, families);
}

void writeSoftnet(Exposition& out, const std::vector<sysinfo::SoftnetCpu>& cpus) {
    using Cpu = sysinfo::SoftnetCpu;
    // Each tuple is a name, a help text and a pointer to the member that supplies that family's
    // value for each processor.
    constexpr std::tuple<std::string_view, std::string_view, double Cpu::*> families[] = {
        {"node_softnet_dropped_total", "Number of dropped packets", &Cpu::dropped},
        {"node_softnet_processed_total", "Number of processed packets", &Cpu::processed},
        {"node_softnet_times_squeezed_total", "Number of times processing packets ran out of quota",
         &Cpu::timesSqueezed}};
    // Checked before any header, so an empty list writes no softnet family at all.
    if (cpus.empty()) return;
    // The loop is family-major: every processor's sample of one family follows its header before
    // the next family starts. This keeps each family's samples together, as the exposition format
    // expects.
    for (const auto& [name, help, figure] : families) {
        out.family(name, "counter", help);
        for (const auto& cpu : cpus)
            out.start(name).label("cpu", cpu.cpu).value(cpu.*figure);
    }
}

void writeUdpQueues(Exposition& out, const std::vector<sysinfo::UdpQueue>& queues) {
    if (queues.empty()) return;
    out.family("node_udp_queues", "gauge", "Number of allocated memory in the kernel for UDP datagrams in bytes.");
    for (const auto& queue : queues) {
        // Each queue gives two samples with the same ip label, told apart by queue "rx" and "tx".
        out.start("node_udp_queues").label("ip", queue.ip).label("queue", "rx").value(queue.receive);
        out.start("node_udp_queues").label("ip", queue.ip).label("queue", "tx").value(queue.transmit);
    }
}

void writeTimex(Exposition& out, const sysinfo::Figures<ClockFigure>& clock) {
    // Types differ by entry: the pps counts are counters and the rest are gauges. Only fields
    // present in the reading are written.
    static constexpr std::pair<ClockFigure, Family> families[] = {
        {ClockFigure::estimatedErrorSeconds,
         {"node_timex_estimated_error_seconds", "gauge", "Estimated error in seconds."}},
        {ClockFigure::frequencyAdjustmentRatio,
         {"node_timex_frequency_adjustment_ratio", "gauge", "Local clock frequency adjustment."}},
        {ClockFigure::loopTimeConstant, {"node_timex_loop_time_constant", "gauge", "Phase-locked loop time constant."}},
        {ClockFigure::maxErrorSeconds, {"node_timex_maxerror_seconds", "gauge", "Maximum error in seconds."}},
        {ClockFigure::offsetSeconds,
         {"node_timex_offset_seconds", "gauge", "Time offset in between local system and reference clock."}},
        {ClockFigure::ppsCalibrationCount,
         {"node_timex_pps_calibration_total", "counter", "Pulse per second count of calibration intervals."}},
        {ClockFigure::ppsErrorCount,
         {"node_timex_pps_error_total", "counter", "Pulse per second count of calibration errors."}},
        {ClockFigure::ppsFrequencyHertz, {"node_timex_pps_frequency_hertz", "gauge", "Pulse per second frequency."}},
        {ClockFigure::ppsJitterSeconds, {"node_timex_pps_jitter_seconds", "gauge", "Pulse per second jitter."}},
        {ClockFigure::ppsJitterCount,
         {"node_timex_pps_jitter_total", "counter", "Pulse per second count of jitter limit exceeded events."}},
        {ClockFigure::ppsShiftSeconds,
         {"node_timex_pps_shift_seconds", "gauge", "Pulse per second interval duration."}},
        {ClockFigure::ppsStabilityExceededCount,
         {"node_timex_pps_stability_exceeded_total", "counter",
          "Pulse per second count of stability limit exceeded events."}},
        {ClockFigure::ppsStabilityHertz,
         {"node_timex_pps_stability_hertz", "gauge",
          "Pulse per second stability, average of recent frequency changes."}},
        {ClockFigure::status, {"node_timex_status", "gauge", "Value of the status array bits."}},
        {ClockFigure::syncStatus,
         {"node_timex_sync_status", "gauge", "Is clock synchronized to a reliable server (1 = yes, 0 = no)."}},
        {ClockFigure::taiOffsetSeconds,
         {"node_timex_tai_offset_seconds", "gauge", "International Atomic Time (TAI) offset."}},
        {ClockFigure::tickSeconds, {"node_timex_tick_seconds", "gauge", "Seconds between clock ticks."}}};
    // Field is named explicitly for the same span conversion as in writeConntrack.
    figures<ClockFigure>(out, clock, families);
}

} // namespace snapshot
