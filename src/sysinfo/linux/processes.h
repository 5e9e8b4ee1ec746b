#pragma once
// The processes and their threads: what /proc lists, and what the kernel's own totals tell.
#include "proc_files.h"

#include <chrono>
#include <mutex>
#include <optional>

namespace sysinfo {

// The thread count (20th field) of /proc/<pid>/stat.
Result<std::int64_t> parseStatThreads(std::string_view stat);

// What the link count of a procfs root holds besides its processes (2, and one per folder of the
// kernel's own), when a listing between two equal counts agrees; nothing when it does not: a
// process came or went meanwhile, or the listing does not show all the count holds (hidepid,
// subset=pid, the /proc of another PID namespace).
std::optional<std::uint64_t> procLinkBase(std::uint64_t linksBefore, std::uint64_t linksAfter,
                                          std::uint64_t listedProcesses, std::uint64_t listedFolders);

// What the link count of /proc holds besides its processes, while a recent listing confirms it:
// kept per system (facility_state.h).
struct ProcLinkBase {
    std::mutex lock;
    std::optional<std::uint64_t> links;
    std::chrono::steady_clock::time_point confirmed;
};

// The process tally when /proc/loadavg was already read for this scrape.
Result<ProcessTally> countProcessesAndThreads(const System& system, const Result<std::string>& loadavg);

} // namespace sysinfo
