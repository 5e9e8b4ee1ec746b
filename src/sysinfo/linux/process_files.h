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
// Opening and reading a process's files is most of a walk's cost; most processes sleep, and a sleeping
// process's figures do not move. So a walk of the live /proc asks each process first whether it ran
// since its last reading, exactly: the first field of /proc/<pid>/schedstat is the nanoseconds its
// leading thread has run (se.sum_exec_runtime, fs/proc/base.c proc_pid_schedstat), and one file
// costs about half of the two the full reading takes. For a process of one thread that is the whole
// process: no thread can join it, nor can it fork, reap or do I/O, without running. A process of
// several threads may run in a thread other than the first, so it is read whole at every walk.

// The nanoseconds a task has run, from its schedstat; nothing for a malformed line, or for 0, which
// a kernel without scheduler statistics gives for every task.
std::optional<std::uint64_t> parseRunTime(std::string_view schedstat);

// What the last reading of a process says about the next.
struct LastReading {
    std::uint64_t inode = 0; // of its /proc folder, which a reused pid gets anew
    bool oneThread = false;  // it had a single thread, and could be read (hidepid may refuse it)
    std::optional<std::uint64_t> runTime; // its schedstat just before that reading
};

// Whether a walk reads a process whole without asking whether it ran: it is new, its folder is
// another (its pid was reused, or the kernel dropped and remade the folder), it has more than one
// thread or no known run time, or it is its turn: every process is read at least once in
// `rereadEvery` walks (3 minutes at a page's pace), a share of them in each walk, since a process
// that sleeps may still lose resident memory to reclaim. `last` is null for a process not read before.
inline constexpr std::uint64_t rereadEvery = 60;
bool readsWhole(const LastReading* last, std::uint64_t inode, std::uint32_t pid, std::uint64_t walk);

// Whether a process asked ran since its last reading: its run time moved, or cannot be told.
bool ranSince(std::optional<std::uint64_t> before, std::optional<std::uint64_t> now);

// No process can appear without a fork (the "processes" count of /proc/stat, threads included) and
// none can go without the link count of /proc falling (one per process): while neither moved since
// the last walk, its list of processes stands and /proc need not be listed again. Nothing is known
// before a first walk.
bool sameProcessesAsLastWalk(std::optional<std::uint64_t> forksBefore, std::optional<std::uint64_t> forksNow,
                             std::optional<std::uint64_t> linksBefore, std::optional<std::uint64_t> linksNow);

} // namespace sysinfo
