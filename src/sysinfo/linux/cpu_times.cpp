// /proc/stat (fs/proc/stat.c), read once for both endpoints: the times of all processors together
// and of each, in USER_HZ ticks, and the kernel's counters (boot time, context switches, forks,
// interrupts, runnable and blocked tasks).
// Stands in for GetSystemTimes: user = user + nice; system = system + irq + softirq + steal;
// idle = idle + iowait (guest time is already inside user and nice).
#include "counter_parsers.h"

namespace sysinfo {
namespace {

constexpr CpuMode statColumns[] = {CpuMode::user,      CpuMode::nice,     CpuMode::system,  CpuMode::idle,
                                   CpuMode::iowait,    CpuMode::irq,      CpuMode::softirq, CpuMode::steal,
                                   CpuMode::guestUser, CpuMode::guestNice};

// The modes of one "cpu" line; nothing when a figure is not a number or the line has fewer than the
// four columns every kernel writes.
std::optional<Figures<CpuMode>> modesOf(const Fields& fields) {
    if (fields.size() < 5) return std::nullopt;
    Figures<CpuMode> seconds;
    for (std::size_t i = 0; i < std::size(statColumns) && i + 1 < fields.size(); ++i) {
        const auto ticks = parseUnsigned(fields[i + 1]);
        if (!ticks) return std::nullopt;
        seconds.set(statColumns[i], static_cast<double>(*ticks) / userHz);
    }
    return seconds;
}

} // namespace

// A per-processor line that cannot be read fails the table; the summed line, which only the
// dashboard uses, is left out instead, and the dashboard says so.
Result<KernelCounters> parseKernelCounters(std::string_view procStat) {
    KernelCounters counters;
    std::optional<std::string> malformed;
    forEachLine(procStat, [&](std::string_view line) {
        const auto fields = splitFields(line);
        if (fields.size() < 2 || malformed) return;
        const auto key = fields[0];
        if (key == "cpu") {
            if (!counters.total) counters.total = modesOf(fields);
            return;
        }
        if (key.starts_with("cpu")) {
            const auto cpu = parseUnsigned(key.substr(3));
            if (!cpu) return;
            auto seconds = modesOf(fields);
            if (!seconds) {
                malformed = std::string(key);
                return;
            }
            counters.processors.push_back({static_cast<unsigned>(*cpu), *seconds});
            return;
        }
        const auto value = parseNumber(fields[1]);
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
    return counters;
}

Result<CpuTimes> cpuTimesOf(const KernelCounters& counters) {
    if (!counters.total) return std::unexpected("/proc/stat: no aggregate cpu line");
    return cpuTimesOf(*counters.total);
}

Result<CpuTimes> readCpuTimes(const System& system) {
    const auto text = readSystemFile(system, "/proc/stat");
    if (!text) return std::unexpected(text.error());
    const auto counters = parseKernelCounters(*text);
    if (!counters) return std::unexpected(counters.error());
    return cpuTimesOf(*counters);
}

} // namespace sysinfo
