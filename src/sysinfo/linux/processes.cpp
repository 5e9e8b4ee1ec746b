// /proc/<pid>/stat (fs/proc/array.c), /proc/loadavg (fs/proc/loadavg.c) and the link count of /proc
// (fs/proc/root.c). Stands in for EnumProcesses and the toolhelp snapshot: the numeric entries of
// /proc are the processes; the threads are the sum of their thread counts. In the initial PID
// namespace the kernel keeps both totals: the threads in /proc/loadavg, the processes in the link
// count of /proc (2, one per folder of its own, one per process), which spares a file per process
// and the listing of /proc. A container's own namespace would see the host's totals there, so it
// lists and sums.
#include "counter_parsers.h"
#include "facility_state.h"

#include <cerrno>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace sysinfo {
namespace {

// The inode of the initial PID namespace, fixed by the kernel (PROC_PID_INIT_INO).
constexpr std::string_view initialPidNamespace = "pid:[4026531836]";

bool isProcessId(std::string_view name) { return name[0] >= '1' && name[0] <= '9' && parseUnsigned(name); }

// Verbatim: users and log scrapers match this text byte for byte.
std::string listingFailed() { return "could not get Processes " + errorText(errno); }

// Calls back with each process id's name among the entries of /proc.
template <class Visit>
Result<void> forEachProcessId(const System& system, Visit visit) {
    const bool listed = forEachEntryName(underRoot(system, "/proc"), [&](std::string_view name) {
        if (isProcessId(name)) visit(name);
    });
    if (!listed) return std::unexpected(listingFailed());
    return {};
}

// The kernel's own folders change only when a module adds or removes one; a listing confirms
// them this often.
constexpr auto linkBaseLifetime = std::chrono::minutes(1);

std::optional<std::uint64_t> linkCount(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return info.st_nlink;
}

bool isProcfs(const std::string& path) {
    struct statfs info {};
    return ::statfs(path.c_str(), &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

// Lists /proc, and keeps what its link count holds besides the processes where the two agree.
Result<std::int64_t> listProcesses(const std::string& path, ProcLinkBase& held) {
    const auto before = linkCount(path);
    std::uint64_t processes = 0;
    std::uint64_t folders = 0;
    const bool listed = forEachEntry(path, [&](std::string_view name, unsigned char type) {
        if (isProcessId(name)) ++processes;
        else if (type == DT_DIR) ++folders;
    });
    if (!listed) return std::unexpected(listingFailed());
    const auto after = linkCount(path);
    if (before && after && isProcfs(path)) {
        if (const auto base = procLinkBase(*before, *after, processes, folders)) {
            const std::scoped_lock keeping(held.lock);
            held.links = base;
            held.confirmed = std::chrono::steady_clock::now();
        }
    }
    return static_cast<std::int64_t>(processes);
}

Result<std::int64_t> countProcesses(const System& system) {
    const auto path = underRoot(system, "/proc");
    auto& held = facilityState<ProcLinkBase>(system);
    std::optional<std::uint64_t> base;
    {
        const std::scoped_lock looking(held.lock);
        if (held.links && std::chrono::steady_clock::now() - held.confirmed < linkBaseLifetime) base = held.links;
    }
    if (base) {
        if (const auto links = linkCount(path); links && *links >= *base)
            return static_cast<std::int64_t>(*links - *base);
    }
    return listProcesses(path, held);
}

// Whether this process lives in the initial PID namespace, which it never leaves: asked once.
struct OwnPidNamespace {
    std::once_flag asked;
    bool initial = false;
};

bool inInitialPidNamespace(const System& system) {
    auto& own = facilityState<OwnPidNamespace>(system);
    std::call_once(own.asked, [&] {
        const auto link = readSystemLink(system, "/proc/self/ns/pid");
        own.initial = link && *link == initialPidNamespace;
    });
    return own.initial;
}

template <class ReadLoadAvg>
std::optional<std::int64_t> kernelThreadTotal(const System& system, ReadLoadAvg readLoadAvg) {
    if (!inInitialPidNamespace(system)) return std::nullopt;
    const Result<std::string>& loadavg = readLoadAvg();
    if (!loadavg) return std::nullopt;
    const auto load = parseLoadAverage(*loadavg);
    return load ? std::optional(load->tasks) : std::nullopt;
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

std::optional<std::uint64_t> procLinkBase(std::uint64_t linksBefore, std::uint64_t linksAfter,
                                          std::uint64_t listedProcesses, std::uint64_t listedFolders) {
    const std::uint64_t base = 2 + listedFolders;
    if (linksBefore != linksAfter || linksBefore != base + listedProcesses) return std::nullopt;
    return base;
}

template <class ReadLoadAvg>
Result<ProcessTally> tallyProcesses(const System& system, ReadLoadAvg readLoadAvg) {
    ProcessTally tally;
    if (const auto threads = kernelThreadTotal(system, readLoadAvg)) {
        const auto processes = countProcesses(system);
        if (!processes) return std::unexpected(processes.error());
        return ProcessTally{*processes, *threads};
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
