/*
 * Turns one record of the system-wide process snapshot, plus what opening the process gave, into a
 * listed entry, and sets how far the buffers of those Windows queries grow on each retry.
 */
#include "sysinfo/windows_process_rules.h"

#include <algorithm>

namespace sysinfo {
namespace {

// 100 ns units from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t unixEpochIn100ns = 116'444'736'000'000'000ULL;
constexpr std::uint32_t systemProcessId = 4;

} // namespace

double secondsFrom100ns(std::uint64_t units) { return static_cast<double>(units) / 1e7; }

std::optional<double> unixSecondsFromFileTime(std::uint64_t units) {
    // A stamp at or before the epoch, 0 included, gives nothing; the epoch plus 15,000,000 units
    // gives 1.5 seconds.
    if (units <= unixEpochIn100ns) return std::nullopt;
    return secondsFrom100ns(units - unixEpochIn100ns);
}

bool listsWindowsProcess(std::uint32_t pid) { return pid != 0; }

bool openedIsListedProcess(std::uint64_t listedCreateTime, std::optional<std::uint64_t> openedCreateTime) {
    // An empty optional never equals a value, so an unreadable creation time is never a match.
    return openedCreateTime == listedCreateTime;
}

ProcessEntry entryFromRecord(const SystemProcessRecord& record, const std::optional<ProcessAccess>& access) {
    ProcessEntry entry;
    entry.pid = record.pid;
    entry.startStamp = record.createTime;
    entry.parentPid = record.parentPid;
    entry.name = !record.imageName.empty() ? record.imageName
                 : record.pid == systemProcessId ? "System"
                                                 : std::string();
    // E.g. 30,000,000 user and 10,000,000 kernel units make 4.0 seconds.
    entry.cpuSeconds = secondsFrom100ns(record.userTime + record.kernelTime);
    entry.memoryBytes = record.privateWorkingSet;
    entry.readBytes = record.readTransfer;
    entry.writeBytes = record.writeTransfer;
    entry.threads = record.threads;
    entry.startTime = unixSecondsFromFileTime(record.createTime);
    // Only the account's id and name are taken from access; its image path is not used here.
    if (access) {
        entry.userId = access->userId;
        entry.user = access->user;
    }
    return entry;
}

} // namespace sysinfo

namespace sysinfo {

std::size_t nextProcessBufferSize(std::size_t tried, std::size_t reported) {
    constexpr std::size_t room = 64 * 1024;
    // E.g. 256 KiB tried with 300,000 reported asks 524,288 bytes, as doubling beats the reported
    // size plus 64 KiB.
    return std::max(tried * 2, reported + room);
}

std::optional<std::size_t> nextImagePathCapacity(std::size_t tried) {
    constexpr std::size_t longest = 32'768;
    if (tried >= longest) return std::nullopt;
    // From 1040 the sizes run 2080, 4160, 8320, 16640, then 32768 (capped), then nothing; 0 tried
    // asks 1.
    return std::min(std::max<std::size_t>(tried * 2, 1), longest);
}

} // namespace sysinfo
