// Processors, kernel counters, memory, load, pressure and the host's identity.
#include "families.h"

namespace snapshot {
namespace {

using sysinfo::CpuMode;
using sysinfo::KernelFigure;
using sysinfo::Stall;
using sysinfo::VmFigure;

// A family of one unlabelled figure, written only where the OS keeps it.
template <class Field>
void figure(Exposition& out, const sysinfo::Figures<Field>& figures, Field field, std::string_view name,
            std::string_view type, std::string_view help) {
    // A field the figures lack writes nothing, so a figure the OS does not keep leaves no trace in
    // the output.
    if (figures.has(field)) out.single(name, type, help, figures[field]);
}

// "Active(anon)" is node_memory_Active_anon_bytes; the name keeps only [A-Za-z0-9_].
void appendMemoryName(std::string& name, std::string_view field) {
    for (const char c : field) {
        // ')' is dropped rather than replaced, so "Active(anon)" becomes "Active_anon" and not
        // "Active_anon_". The '(' still becomes '_'.
        if (c == ')') continue;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        name += plain ? c : '_';
    }
}

} // namespace

void writeCpu(Exposition& out, const sysinfo::KernelCounters& kernel) {
    // Within each processor, samples are written in the alphabetical order of the mode label. A
    // mode the processor lacks is skipped on its own.
    constexpr std::pair<CpuMode, std::string_view> modes[] = {
        {CpuMode::idle, "idle"},     {CpuMode::iowait, "iowait"},   {CpuMode::irq, "irq"},
        {CpuMode::nice, "nice"},     {CpuMode::softirq, "softirq"}, {CpuMode::steal, "steal"},
        {CpuMode::system, "system"}, {CpuMode::user, "user"}};
    constexpr std::pair<CpuMode, std::string_view> guestModes[] = {{CpuMode::guestNice, "nice"},
                                                                   {CpuMode::guestUser, "user"}};
    // The family header is written even when no processor was read, so the family may appear with
    // no samples.
    out.family("node_cpu_seconds_total", "counter", "Seconds the CPUs spent in each mode.");
    for (const auto& processor : kernel.processors) {
        for (const auto& [mode, name] : modes) {
            if (processor.seconds.has(mode))
                out.start("node_cpu_seconds_total")
                    .label("cpu", processor.cpu)
                    .label("mode", name)
                    .value(processor.seconds[mode]);
        }
    }
    // Only the first processor decides whether the guest family is written. It is left out when
    // there are no processors or the first lacks guestUser, even if a later processor has it.
    if (kernel.processors.empty() || !kernel.processors.front().seconds.has(CpuMode::guestUser)) return;
    out.family("node_cpu_guest_seconds_total", "counter", "Seconds the CPUs spent in guests (VMs) for each mode.");
    for (const auto& processor : kernel.processors) {
        for (const auto& [mode, name] : guestModes) {
            if (processor.seconds.has(mode))
                out.start("node_cpu_guest_seconds_total")
                    .label("cpu", processor.cpu)
                    .label("mode", name)
                    .value(processor.seconds[mode]);
        }
    }
}

void writeStat(Exposition& out, const sysinfo::KernelCounters& kernel) {
    const auto& figures = kernel.figures;
    // Each kernel figure is its own one-sample family, so any subset may appear.
    figure(out, figures, KernelFigure::bootTime, "node_boot_time_seconds", "gauge", "Node boot time, in unixtime.");
    figure(out, figures, KernelFigure::contextSwitches, "node_context_switches_total", "counter",
           "Total number of context switches.");
    figure(out, figures, KernelFigure::forks, "node_forks_total", "counter", "Total number of forks.");
    figure(out, figures, KernelFigure::interrupts, "node_intr_total", "counter",
           "Total number of interrupts serviced.");
    figure(out, figures, KernelFigure::procsBlocked, "node_procs_blocked", "gauge",
           "Number of processes blocked waiting for I/O to complete.");
    figure(out, figures, KernelFigure::procsRunning, "node_procs_running", "gauge",
           "Number of processes in runnable state.");
}

void writeMemory(Exposition& out, const std::vector<sysinfo::MemoryField>& fields) {
    std::string name;
    std::string help;
    for (const auto& field : fields) {
        // The strings are reused across fields to keep their capacity; each pass resets them in
        // full.
        name = "node_memory_";
        appendMemoryName(name, field.name);
        // The "_bytes" suffix follows the field's own flag, not its name.
        if (field.bytes) name += "_bytes";
        help = "Memory information field ";
        // substr(12) drops the 12-character "node_memory_" prefix. For example, the help text
        // becomes "Memory information field Active_anon_bytes."
        help += name.substr(12);
        help += '.';
        out.single(name, "gauge", help, field.value);
    }
}

void writeLoad(Exposition& out, const sysinfo::LoadAverage& load) {
    // Written in the sort order of the names, "node_load1", "node_load15", "node_load5", not in
    // window order.
    out.single("node_load1", "gauge", "1m load average.", load.load1);
    out.single("node_load15", "gauge", "15m load average.", load.load15);
    out.single("node_load5", "gauge", "5m load average.", load.load5);
}

void writePressure(Exposition& out, const sysinfo::Figures<Stall>& stalls) {
    // Each stall figure is checked separately, so a reading with CPU stalls but no I/O stalls
    // writes only the CPU families.
    figure(out, stalls, Stall::cpuWaiting, "node_pressure_cpu_waiting_seconds_total", "counter",
           "Total time in seconds that processes have waited for CPU time");
    figure(out, stalls, Stall::cpuStalled, "node_pressure_cpu_stalled_seconds_total", "counter",
           "Total time in seconds no process could make progress for want of CPU time");
    figure(out, stalls, Stall::ioWaiting, "node_pressure_io_waiting_seconds_total", "counter",
           "Total time in seconds that processes have waited due to IO congestion");
    figure(out, stalls, Stall::ioStalled, "node_pressure_io_stalled_seconds_total", "counter",
           "Total time in seconds no process could make progress due to IO congestion");
    figure(out, stalls, Stall::memoryWaiting, "node_pressure_memory_waiting_seconds_total", "counter",
           "Total time in seconds that processes have waited for memory");
    figure(out, stalls, Stall::memoryStalled, "node_pressure_memory_stalled_seconds_total", "counter",
           "Total time in seconds no process could make progress due to memory congestion");
}

void writeUname(Exposition& out, const sysinfo::KernelIdentity& identity) {
    out.family("node_uname_info", "gauge", "Labeled system information as provided by the uname system call.");
    // The identity is carried in labels on one sample whose value is always 1.
    out.start("node_uname_info")
        .label("domainname", identity.domainname)
        .label("machine", identity.machine)
        .label("nodename", identity.nodename)
        .label("release", identity.release)
        .label("sysname", identity.sysname)
        .label("version", identity.version)
        .value(1);
}

void writeOs(Exposition& out, const sysinfo::OsRelease& release) {
    out.family("node_os_info", "gauge",
               "A metric with a constant '1' value labeled by build_id, id, id_like, "
               "image_id, image_version, name, pretty_name, variant, variant_id, version, "
               "version_codename, version_id.");
    out.start("node_os_info");
    // Every key the release holds becomes a label, in the order the release stores them.
    for (const auto& [key, value] : release.keys)
        out.label(key, value);
    out.value(1);
    // The version family is written only when a version number was read. Its labels are limited to
    // id, id_like and name.
    if (!release.versionNumber) return;
    out.family("node_os_version", "gauge", "Metric containing the major.minor part of the OS version.");
    out.start("node_os_version");
    for (const auto& [key, value] : release.keys) {
        if (key == "id" || key == "id_like" || key == "name") out.label(key, value);
    }
    out.value(*release.versionNumber);
}

void writeFileHandles(Exposition& out, const sysinfo::FileHandles& handles) {
    // Both are written unconditionally, whatever values the handles hold.
    out.single("node_filefd_allocated", "gauge", "File descriptor statistics: allocated.", handles.allocated);
    out.single("node_filefd_maximum", "gauge", "File descriptor statistics: maximum.", handles.maximum);
}

void writeVmStat(Exposition& out, const sysinfo::Figures<VmFigure>& vmstat) {
    constexpr std::pair<VmFigure, std::string_view> names[] = {
        {VmFigure::oomKill, "node_vmstat_oom_kill"},      {VmFigure::pgfault, "node_vmstat_pgfault"},
        {VmFigure::pgmajfault, "node_vmstat_pgmajfault"}, {VmFigure::pgpgin, "node_vmstat_pgpgin"},
        {VmFigure::pgpgout, "node_vmstat_pgpgout"},       {VmFigure::pswpin, "node_vmstat_pswpin"},
        {VmFigure::pswpout, "node_vmstat_pswpout"}};
    // All seven names share the type "untyped" and the same help text. A field the reading lacks
    // is skipped.
    for (const auto& [field, name] : names)
        figure(out, vmstat, field, name, "untyped", "/proc/vmstat information field.");
}

} // namespace snapshot
