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
