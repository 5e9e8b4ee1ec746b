// Stands in for nothing on Windows but the processor times: the kernel's own tables as the
// exporter reads them. /proc/stat (per-processor times in USER_HZ ticks, boot time, context
// switches, forks, interrupts, runnable and blocked tasks), /proc/meminfo, /proc/loadavg,
// /proc/pressure/*, /proc/vmstat and /proc/sys/fs/file-nr.
#include "counter_parsers.h"

#include <charconv>

namespace sysinfo {
namespace {

// USER_HZ is 100 on every Linux ABI.
constexpr double ticksPerSecond = 100;

constexpr CpuMode statColumns[] = {CpuMode::user,      CpuMode::nice,     CpuMode::system,  CpuMode::idle,
                                   CpuMode::iowait,    CpuMode::irq,      CpuMode::softirq, CpuMode::steal,
                                   CpuMode::guestUser, CpuMode::guestNice};

std::optional<double> numberAfter(const Fields& fields, std::size_t index) {
    return index < fields.size() ? parseNumber(fields[index]) : std::nullopt;
}

} // namespace

std::optional<double> parseNumber(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Result<KernelCounters> parseKernelCounters(std::string_view procStat) {
    KernelCounters counters;
    std::optional<std::string> malformed;
    forEachLine(procStat, [&](std::string_view line) {
        const auto fields = splitFields(line);
        if (fields.size() < 2 || malformed) return;
        const auto key = fields[0];
        if (key.starts_with("cpu") && key.size() > 3) {
            const auto cpu = parseUnsigned(key.substr(3));
            if (!cpu) return;
            ProcessorTimes times{static_cast<unsigned>(*cpu), {}};
            for (std::size_t i = 0; i < std::size(statColumns) && i + 1 < fields.size(); ++i) {
                const auto ticks = parseUnsigned(fields[i + 1]);
                if (!ticks) {
                    malformed = std::string(key);
                    return;
                }
                times.seconds.set(statColumns[i], static_cast<double>(*ticks) / ticksPerSecond);
            }
            counters.processors.push_back(times);
            return;
        }
        const auto value = numberAfter(fields, 1);
        if (!value) return;
        if (key == "btime")
            counters.figures.set(KernelFigure::bootTime, *value);
        else if (key == "ctxt")
            counters.figures.set(KernelFigure::contextSwitches, *value);
        else if (key == "processes")
            counters.figures.set(KernelFigure::forks, *value);
        else if (key == "intr")
            counters.figures.set(KernelFigure::interrupts, *value);
        else if (key == "procs_running")
            counters.figures.set(KernelFigure::procsRunning, *value);
        else if (key == "procs_blocked")
            counters.figures.set(KernelFigure::procsBlocked, *value);
    });
    if (malformed) return std::unexpected("/proc/stat: malformed line " + *malformed);
    if (counters.processors.empty()) return std::unexpected("/proc/stat: no processor lines");
    return counters;
}

Result<std::vector<MemoryField>> parseMemoryFields(std::string_view meminfo) {
    std::vector<MemoryField> fields;
    fields.reserve(64);
    std::optional<std::string> malformed;
    forEachLine(meminfo, [&](std::string_view line) {
        const auto parts = splitFields(line);
        if (parts.size() < 2 || malformed) return;
        const auto value = parseUnsigned(parts[1]);
        if (!value || !parts[0].ends_with(':')) {
            malformed = std::string(parts[0]);
            return;
        }
        const bool kilobytes = parts.size() > 2 && parts[2] == "kB";
        fields.push_back({std::string(parts[0].substr(0, parts[0].size() - 1)),
                          static_cast<double>(*value) * (kilobytes ? 1024 : 1), kilobytes});
    });
    if (malformed) return std::unexpected("/proc/meminfo: malformed line " + *malformed);
    if (fields.empty()) return std::unexpected("/proc/meminfo: empty");
    return fields;
}

Result<LoadAverage> parseLoadAverage(std::string_view loadavg) {
    const auto fields = splitFields(loadavg.substr(0, loadavg.find('\n')));
    const auto load1 = numberAfter(fields, 0), load5 = numberAfter(fields, 1), load15 = numberAfter(fields, 2);
    const auto tasks = parseLoadAvgThreads(loadavg);
    if (!load1 || !load5 || !load15 || !tasks) return std::unexpected("/proc/loadavg: malformed");
    return LoadAverage{*load1, *load5, *load15, *tasks};
}

Result<void> parsePressure(std::string_view text, Stall waiting, Stall stalled, Figures<Stall>& out) {
    bool some = false;
    forEachLine(text, [&](std::string_view line) {
        const auto fields = splitFields(line);
        if (fields.empty() || !fields.back().starts_with("total=")) return;
        const auto micros = parseNumber(fields.back().substr(6));
        if (!micros) return;
        if (fields[0] == "some") {
            out.set(waiting, *micros / 1e6);
            some = true;
        } else if (fields[0] == "full") {
            out.set(stalled, *micros / 1e6);
        }
    });
    if (!some) return std::unexpected("pressure: no \"some\" line");
    return {};
}

Figures<VmFigure> parseVmStat(std::string_view vmstat) {
    constexpr std::pair<std::string_view, VmFigure> wanted[] = {
        {"oom_kill", VmFigure::oomKill}, {"pgfault", VmFigure::pgfault}, {"pgmajfault", VmFigure::pgmajfault},
        {"pgpgin", VmFigure::pgpgin},    {"pgpgout", VmFigure::pgpgout}, {"pswpin", VmFigure::pswpin},
        {"pswpout", VmFigure::pswpout}};
    Figures<VmFigure> figures;
    forEachLine(vmstat, [&](std::string_view line) {
        const auto blank = line.find(' ');
        if (blank == std::string_view::npos) return;
        const auto name = line.substr(0, blank);
        for (const auto& [key, figure] : wanted) {
            if (name != key) continue;
            if (const auto value = parseNumber(line.substr(blank + 1))) figures.set(figure, *value);
        }
    });
    return figures;
}

Result<FileHandles> parseFileNr(std::string_view fileNr) {
    const auto fields = splitFields(fileNr.substr(0, fileNr.find('\n')));
    const auto allocated = numberAfter(fields, 0), maximum = numberAfter(fields, 2);
    if (!allocated || !maximum) return std::unexpected("/proc/sys/fs/file-nr: malformed");
    return FileHandles{*allocated, *maximum};
}

} // namespace sysinfo
