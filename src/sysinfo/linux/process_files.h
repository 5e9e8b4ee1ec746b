#pragma once
// The pure parsers of the per-process files the process listing reads.
#include "proc_files.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sysinfo {

// The fields of /proc/<pid>/stat the listing shows, in the file's units.
struct ProcessStat {
    std::string name; // between the first "(" and the last ")": it may hold both, and blanks
    char state = '?';
    std::uint32_t parentPid = 0;
    bool kernelThread = false; // PF_KTHREAD in the flags
    std::uint64_t userTicks = 0, systemTicks = 0; // USER_HZ
    std::uint64_t childrenTicks = 0; // user and system time of the children it has reaped
    std::int64_t threads = 0;
    std::uint64_t startTicks = 0; // USER_HZ since boot
    std::uint64_t residentPages = 0;
};
Result<ProcessStat> parseProcessStat(std::string_view stat);

// read_bytes and write_bytes of /proc/<pid>/io: what the process had read from and written to storage.
struct ProcessIo {
    std::uint64_t readBytes = 0, writeBytes = 0;
};
Result<ProcessIo> parseProcessIo(std::string_view io);

// /proc/<pid>/cmdline's arguments joined by blanks; nothing when it is empty (a kernel thread, a
// zombie, a process that cleared it).
std::optional<std::string> commandLineOf(std::string_view cmdline);

} // namespace sysinfo

namespace sysinfo {

// --- Which processes a walk reads ----------------------------------------------------------------
// Opening and reading a process's files costs about 7 µs each; most processes sleep, and a sleeping
// process's figures do not move. So a walk of the live /proc reads again only the processes that
// may have changed, and the CPU time of the machine tells when that guess fell short.

// What the last reading of a process says about the next.
struct LastReading {
    std::uint64_t inode = 0;    // of its /proc folder, which a reused pid gets anew
    bool changed = false;       // its CPU time moved at that reading, or it was first read there
};

// A walk reads a process again when it is new, its folder is another (its pid was reused, or the
// kernel dropped and remade the folder), it changed at its last reading, or it is its turn: every
// process is read at least once in `rereadEvery` walks (3 minutes at a page's pace: the memory of a
// process that sleeps is at most that old), a share of them in each walk. The parent of a process
// that came or went since the last walk is read too: it forked or reaped.
inline constexpr std::uint64_t rereadEvery = 60;
// `last` is null for a process not read before.
bool readsAgain(const LastReading* last, std::uint64_t inode, std::uint32_t pid, std::uint64_t walk);

// After reading those, the rest too when the machine spent more of its CPU time in processes
// (user and system time) than the processes read account for, with the time of the children they
// reaped: one of those left alone woke up. A child that ended and is not yet reaped, or whose parent
// was left alone, leaves the same trace, and then the walk reads all.
// No process can appear without a fork (the "processes" count of /proc/stat, threads included) and
// none can go without the link count of /proc falling (one per process): while neither moved since
// the last walk, its list of processes stands and /proc need not be listed again. Nothing is known
// before a first walk.
bool sameProcessesAsLastWalk(std::optional<std::uint64_t> forksBefore, std::optional<std::uint64_t> forksNow,
                             std::optional<std::uint64_t> linksBefore, std::optional<std::uint64_t> linksNow);

// `spentSeconds` is the machine's process time since the last walk, `unexplainedSeconds` what of it
// the processes read do not account for.
bool readsTheRest(double unexplainedSeconds, double spentSeconds, double elapsedSeconds, std::uint32_t processors);

} // namespace sysinfo
