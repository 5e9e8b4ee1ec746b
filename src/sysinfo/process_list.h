#pragma once
// Every process the OS lets this account see, read at one moment: the process listing behind
// /api/processes and the history's busiest programs. Each figure of a process is optional: one
// that cannot be read (another user's I/O counters, a protected process, a process that ended
// mid-read) is missing for that process alone. Rates come from two listings (snapshot/process_rates.h).
// Where reading every process costs a file per process (Linux), a listing reads again only the
// processes that ran since the last one (an exact test, never a guess), and each process carries
// the moment its figures were last known to hold.
#include "sysinfo/counters.h"
#include "sysinfo/sysinfo.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sysinfo {

struct ProcessEntry {
    std::uint32_t pid = 0;
    // The OS's own stamp of the process's start (clock ticks since boot on Linux, 100 ns units since
    // 1601 on Windows): with the pid it names one process, so a reused pid is another process.
    std::uint64_t startStamp = 0;
    std::optional<std::uint32_t> parentPid;
    std::string name; // the executable's name; a Linux kernel thread's in brackets: "[kthreadd]"
    std::optional<std::string> userId; // "1000" on Linux, the SID's text on Windows
    std::optional<std::string> user;   // the account's name
    std::optional<double> cpuSeconds;  // user and kernel time of all its threads, alive or ended
    std::optional<std::uint64_t> memoryBytes; // resident set (Linux), private working set (Windows)
    std::optional<std::uint64_t> readBytes, writeBytes; // storage I/O (Linux), all I/O transfers (Windows)
    std::optional<std::int64_t> threads;
    std::optional<double> startTime; // seconds since 1970
    // When these figures were known to hold: when the listing read them, or, for a process that
    // had not run since an earlier reading, when the listing found so.
    std::chrono::steady_clock::time_point readAt{};
};

struct ProcessListing {
    std::chrono::steady_clock::time_point taken; // when the walk began
    std::vector<ProcessEntry> processes;         // by pid
    // The machine's side at the same moment: its CPU times (for its busy share and the part no
    // process accounts for), its logical processors and its memory.
    std::optional<CpuTimes> machineTimes;
    std::uint32_t processors = 1;
    std::optional<std::uint64_t> memoryTotal;
};

// Fails only when the list of processes itself cannot be had.
Result<ProcessListing> listProcesses(const System& system);

// The same, with the machine's side (processor times and count, memory total; on Linux also the
// boot time and the fork count of the same table) taken from a reading the caller took just before,
// so that one moment's tables are read once. What the reading lacks is read afresh.
Result<ProcessListing> listProcesses(const System& system, const CounterReading& machine);

// The command line of one listed process (Linux: its arguments joined by blanks, a kernel thread's
// bracketed name; Windows: its image path), read apart from the listing since it costs a file per
// process and only the processes shown need it. Nothing when it cannot be read, or when the pid
// now names another process than the one started at `startStamp`.
std::optional<std::string> readCommandLine(const System& system, std::uint32_t pid, std::uint64_t startStamp);

} // namespace sysinfo
