// Stands in for EnumProcesses and the toolhelp snapshot: the numeric entries of /proc are the
// processes; the threads are the sum of their thread counts. In the initial PID namespace the
// kernel keeps that sum already (the total of /proc/loadavg), which spares one file per process;
// a container's own namespace would see the host's total there, so it sums per process.
#include "counter_parsers.h"

#include <cerrno>

namespace sysinfo {
namespace {

// The inode of the initial PID namespace, fixed by the kernel (PROC_PID_INIT_INO).
constexpr std::string_view initialPidNamespace = "pid:[4026531836]";

// Calls back with each process id's name among the entries of /proc.
template <class Visit>
Result<void> forEachProcessId(const System& system, Visit visit) {
    const bool listed = forEachEntryName(underRoot(system, "/proc"), [&](std::string_view name) {
        if (name[0] >= '1' && name[0] <= '9' && parseUnsigned(name)) visit(name);
    });
    // Verbatim: users and log scrapers match this text byte for byte.
    if (!listed) return std::unexpected("could not get Processes " + errorText(errno));
    return {};
}

template <class ReadLoadAvg>
std::optional<std::int64_t> kernelThreadTotal(const System& system, ReadLoadAvg readLoadAvg) {
    const auto pidNamespace = readSystemLink(system, "/proc/self/ns/pid");
    if (!pidNamespace || *pidNamespace != initialPidNamespace) return std::nullopt;
    const Result<std::string>& loadavg = readLoadAvg();
    if (!loadavg) return std::nullopt;
    const auto threads = parseLoadAvgThreads(*loadavg);
    return threads ? std::optional(*threads) : std::nullopt;
}

} // namespace

Result<std::int64_t> parseStatThreads(std::string_view stat) {
    // The command name may hold blanks and parentheses; the fields start after its last ")".
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::unexpected("stat: no command name");
    const auto fields = splitFields(stat.substr(close + 1, stat.find('\n', close) - close - 1));
    if (fields.size() < 18) return std::unexpected("stat: too few fields");
    const auto threads = parseUnsigned(fields[17]);
    if (!threads) return std::unexpected("stat: malformed thread count");
    return static_cast<std::int64_t>(*threads);
}

Result<std::int64_t> parseLoadAvgThreads(std::string_view loadavg) {
    const auto fields = splitFields(loadavg.substr(0, loadavg.find('\n')));
    if (fields.size() < 4) return std::unexpected("/proc/loadavg: too few fields");
    const auto slash = fields[3].find('/');
    const auto total = slash == std::string_view::npos ? std::nullopt : parseUnsigned(fields[3].substr(slash + 1));
    if (!total) return std::unexpected("/proc/loadavg: malformed task count");
    return static_cast<std::int64_t>(*total);
}

template <class ReadLoadAvg>
Result<ProcessTally> tallyProcesses(const System& system, ReadLoadAvg readLoadAvg) {
    ProcessTally tally;
    if (const auto threads = kernelThreadTotal(system, readLoadAvg)) {
        tally.threads = *threads;
        const auto listed = forEachProcessId(system, [&](std::string_view) { ++tally.processes; });
        if (!listed) return std::unexpected(listed.error());
        return tally;
    }
    // A process that ended since the listing adds no threads but stays counted.
    const auto listed = forEachProcessId(system, [&](std::string_view id) {
        ++tally.processes;
        const auto stat = readSystemFile(system, "/proc/" + std::string(id) + "/stat");
        if (!stat) return;
        if (const auto threads = parseStatThreads(*stat)) tally.threads += *threads;
    });
    if (!listed) return std::unexpected(listed.error());
    return tally;
}

Result<ProcessTally> countProcessesAndThreads(const System& system) {
    return tallyProcesses(system, [&] { return readSystemFile(system, "/proc/loadavg"); });
}

Result<ProcessTally> countProcessesAndThreads(const System& system, const Result<std::string>& loadavg) {
    return tallyProcesses(system, [&]() -> const Result<std::string>& { return loadavg; });
}

} // namespace sysinfo
