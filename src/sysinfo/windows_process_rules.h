#pragma once
// What the Windows process listing decides from the answers the OS gave, apart from the calls:
// which processes are listed, which figures a refused open leaves missing, how the query's buffer
// grows. Pure, and tested as tables on every OS.
#include "sysinfo/process_list.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace sysinfo {

// Times in 100 ns units as seconds.
double secondsFrom100ns(std::uint64_t units);

// 100 ns units since 1601 as seconds since 1970; nothing for a stamp of 0 (the kernel's own
// processes carry none) or one before 1970.
std::optional<double> unixSecondsFromFileTime(std::uint64_t units);

// One entry of SystemProcessInformation, as plain values.
struct SystemProcessRecord {
    std::uint32_t pid = 0;
    std::uint32_t parentPid = 0;
    std::string imageName{}; // UTF-8; empty for the idle process
    std::uint64_t createTime = 0;        // 100 ns since 1601
    std::uint64_t userTime = 0, kernelTime = 0; // 100 ns
    std::uint64_t privateWorkingSet = 0; // bytes
    std::uint64_t readTransfer = 0, writeTransfer = 0;
    std::uint32_t threads = 0;
};

// What opening the process (PROCESS_QUERY_LIMITED_INFORMATION) gave, where the account may; the
// image path stands for its command line.
struct ProcessAccess {
    std::optional<std::string> userId; // the SID's text
    std::optional<std::string> user;   // DOMAIN\name
    std::optional<std::string> imagePath;
};

// The System Idle Process (pid 0) is the processors' idle time, not a program: it is neither listed
// nor summed.
bool listsWindowsProcess(std::uint32_t pid);

// A process is opened for its account and image path after the snapshot, by which time its pid may
// name a new process: the one opened is the one listed only when GetProcessTimes gives the
// snapshot's creation time. One whose creation time cannot be read proves nothing, and is not used.
bool openedIsListedProcess(std::uint64_t listedCreateTime, std::optional<std::uint64_t> openedCreateTime);

// The entry of one process: times, memory, I/O and threads come from the one system-wide query and
// never need the process opened; the user only where the open and its token were allowed (else
// missing). A process without an image name is the kernel's own ("System" for pid 4).
ProcessEntry entryFromRecord(const SystemProcessRecord& record, const std::optional<ProcessAccess>& access);

// SystemProcessInformation cannot be sized beforehand: a buffer too small (STATUS_INFO_LENGTH_MISMATCH)
// is asked again at least twice as large, or at the size the call reported with room for the
// processes that start meanwhile.
std::size_t nextProcessBufferSize(std::size_t tried, std::size_t reported);

// QueryFullProcessImageNameW cannot be sized beforehand either: a buffer too small
// (ERROR_INSUFFICIENT_BUFFER) is asked again twice as large, up to the longest path Windows has
// (32,767 characters and the terminator); nothing past that, and the path is then missing.
inline constexpr std::size_t firstImagePathCapacity = 1040;
std::optional<std::size_t> nextImagePathCapacity(std::size_t tried);

// Attempts before the listing gives up on a machine where processes start faster than it grows.
inline constexpr int processBufferAttempts = 8;

} // namespace sysinfo
