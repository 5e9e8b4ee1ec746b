// The text exposition of one reading: each collector's families, then the exporter's own
// figures and whether each collector could read its part.
#include "families.h"

#include <vector>

namespace snapshot {
namespace {

using sysinfo::SelfFigure;

// The outcome of one collector, written in the scrape duration and success families. The name
// refers to a string literal passed to collect.
struct CollectorRun {
    std::string_view collector;
    bool success = false;
    double seconds = 0;
};

} // namespace

void writeNamed(Exposition& out, std::string_view prefix, std::string_view type,
                const std::vector<sysinfo::NamedFigure>& figures) {
    // The string is declared outside the loop so its buffer is reused for each figure's name.
    std::string name;
    for (const auto& figure : figures) {
        name = prefix;
        name += figure.name;
        // Each figure becomes its own family, named prefix plus the figure's name, with a help
        // text built from that name.
        out.single(name, type, "Statistic " + figure.name + ".", figure.value);
    }
}

void writeSelf(Exposition& out, const sysinfo::Figures<SelfFigure>& self) {
    // Each self figure is paired with its family's name, type and help. Only figures that were
    // read are written, so a missing one leaves out its whole family.
    constexpr std::tuple<SelfFigure, std::string_view, std::string_view, std::string_view> families[] = {
        {SelfFigure::cpuSeconds, "process_cpu_seconds_total", "counter",
         "Total user and system CPU time spent in seconds."},
        {SelfFigure::maxFds, "process_max_fds", "gauge", "Maximum number of open file descriptors."},
        {SelfFigure::openFds, "process_open_fds", "gauge", "Number of open file descriptors."},
        {SelfFigure::residentBytes, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes."},
        {SelfFigure::startTime, "process_start_time_seconds", "gauge",
         "Start time of the process since unix epoch in seconds."},
        {SelfFigure::virtualBytes, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes."}};
    for (const auto& [figure, name, type, help] : families) {
        if (self.has(figure)) out.single(name, type, help, self[figure]);
    }
}

std::string formatMetrics(const MetricsReading& reading, std::string_view version) {
    Exposition out;
    // Outcomes are collected while the families are written and emitted together at the end, in
    // the order the collectors appear here.
    std::vector<CollectorRun> outcomes;
    // A part the OS has no facility for has no collector; a failed one has no families.
    const auto collect = [&](std::string_view collector, const auto& part, auto write) {
        // An empty outer optional means there is no collector: nothing is written and no outcome
        // is recorded. An empty inner value is a failure: it records success false with its
        // seconds and writes no families.
        if (!part.value) return;
        outcomes.push_back({collector, part.value->has_value(), part.seconds});
        if (*part.value) write(**part.value);
    };
    const auto& counters = reading.counters;
    const auto& tables = reading.networkTables;
    collect("arp", tables.arp, [&](const auto& entries) { writeArp(out, entries); });
    collect("conntrack", tables.conntrack, [&](const auto& conntrack) { writeConntrack(out, conntrack); });
    // counters.kernel feeds both the cpu and stat collectors, so its outcome and seconds appear
    // under both names.
    collect("cpu", counters.kernel, [&](const auto& kernel) { writeCpu(out, kernel); });
    collect("diskstats", counters.disks, [&](const auto& disks) { writeDisks(out, disks); });
    collect("entropy", counters.entropy, [&](double bits) {
        out.single("node_entropy_available_bits", "gauge", "Bits of available entropy.", bits);
    });
    collect("filefd", counters.filefd, [&](const auto& handles) { writeFileHandles(out, handles); });
    collect("filesystem", reading.filesystems, [&](const auto& filesystems) { writeFileSystems(out, filesystems); });
    collect("hwmon", reading.sensors.monitors, [&](const auto& monitors) { writeHardwareMonitors(out, monitors); });
    collect("loadavg", counters.load, [&](const auto& load) { writeLoad(out, load); });
    collect("meminfo", counters.memory, [&](const auto& fields) { writeMemory(out, fields); });
    collect("netclass", counters.links, [&](const auto& links) { writeLinks(out, links); });
    collect("netdev", counters.traffic, [&](const auto& interfaces) { writeTraffic(out, interfaces); });
    collect("netstat", counters.netstat,
            [&](const auto& figures) { writeNamed(out, "node_netstat_", "untyped", figures); });
    collect("os", counters.os, [&](const auto& release) { writeOs(out, release); });
    collect("powersupplyclass", reading.sensors.powerSupplies,
            [&](const auto& supplies) { writePowerSupplies(out, supplies); });
    collect("pressure", counters.pressure, [&](const auto& stalls) { writePressure(out, stalls); });
    collect("sockstat", counters.sockstat,
            [&](const auto& figures) { writeNamed(out, "node_sockstat_", "gauge", figures); });
    collect("softnet", tables.softnet, [&](const auto& cpus) { writeSoftnet(out, cpus); });
    collect("stat", counters.kernel, [&](const auto& kernel) { writeStat(out, kernel); });
    collect("thermal_zone", reading.sensors.thermalZones, [&](const auto& zones) { writeThermalZones(out, zones); });
    // time has no part of its own that can fail; it is recorded as succeeding in 0 seconds.
    outcomes.push_back({"time", true, 0});
    out.single("node_time_seconds", "gauge", "System time in seconds since epoch (1970).", reading.time);
    collect("timex", reading.clock, [&](const auto& clock) { writeTimex(out, clock); });
    collect("udp_queues", tables.udpQueues, [&](const auto& queues) { writeUdpQueues(out, queues); });
    collect("uname", counters.uname, [&](const auto& identity) { writeUname(out, identity); });
    collect("vmstat", counters.vmstat, [&](const auto& vmstat) { writeVmStat(out, vmstat); });

    // The process tally is reported as its own collector, so a failed tally shows up in the
    // success family.
    collect("velkaro", counters.processes, [&](const sysinfo::ProcessTally& tally) {
        out.single("velkaro_processes", "gauge", "Processes that exist.", static_cast<double>(tally.processes));
        out.single("velkaro_threads", "gauge", "Threads of those processes.", static_cast<double>(tally.threads));
    });
    // The connection count is written on every scrape, outside any collector, so it has no success
    // or duration entry.
    out.single("velkaro_network_connections", "gauge", "Open TCP and UDP sockets of both IP families.",
               static_cast<double>(reading.connections));
    out.family("velkaro_build_info", "gauge", "The running Velkaro build; always 1.");
    // The value is always 1; the running version is carried in the label.
    out.start("velkaro_build_info").label("version", version).value(1);
    writeSelf(out, counters.self);

    // Each family's header is written once, then one sample per recorded outcome, labelled by
    // collector.
    out.family("node_scrape_collector_duration_seconds", "gauge", "node_exporter: Duration of a collector scrape.");
    for (const auto& outcome : outcomes)
        out.start("node_scrape_collector_duration_seconds")
            .label("collector", outcome.collector)
            .value(outcome.seconds);
    out.family("node_scrape_collector_success", "gauge", "node_exporter: Whether a collector succeeded.");
    for (const auto& outcome : outcomes)
        out.start("node_scrape_collector_success").label("collector", outcome.collector).value(outcome.success ? 1 : 0);
    return out.take();
}

} // namespace snapshot
