#pragma once
// The system-information layer: what the OS knows about the machine, as values or errors.
// One implementation per OS folder; `System` (from that folder) says where to read.
// Nothing here logs: callers decide what a failure means.
#include "sysinfo/system.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace sysinfo {

using Error = std::string;
template <class T>
using Result = std::expected<T, Error>;

// Switches on, once at process start and silently, what the OS must enable before it counts
// (the disk-performance counters on Windows).
void startUp();

// --- CPU -------------------------------------------------------------------------------------

// Times since boot in seconds: user, system (kernel minus idle) and idle.
struct CpuTimes {
    double user = 0;
    double system = 0;
    double idle = 0;
};

Result<CpuTimes> readCpuTimes(const System& system);

// One per processor package, in the OS's order.
struct ProcessorDescriptor {
    std::int32_t logicalProcessors = 0;
    double maxClockMhz = 0; // rated maximum, a whole number
};

// The first answer that names a processor is kept for the life of the system: packages and rated
// clocks never change while it runs. Until then each call asks, which may take a while where a
// management service answers (WMI on Windows); concurrent callers share one question.
Result<std::vector<ProcessorDescriptor>> processorDescriptors(const System& system);

// Logical processors this process may run on; never fails.
std::int64_t availableProcessorCount();

// --- Memory ----------------------------------------------------------------------------------

struct MemoryStatus {
    std::uint64_t total = 0;
    std::uint64_t available = 0;
    std::uint32_t load = 0; // whole percent in use
};

Result<MemoryStatus> memoryStatus(const System& system);

// --- Volumes ---------------------------------------------------------------------------------

struct VolumeUsage {
    std::uint64_t total = 0;
    std::uint64_t free = 0; // all free bytes, not only the caller's share
    std::uint64_t used = 0;
    double usedPercent = 0;
    // Where the OS tells them: the bytes an unprivileged user may still take, the file slots, and
    // whether it is mounted read-only.
    std::optional<std::uint64_t> available{}, files{}, filesFree{};
    std::optional<bool> readOnly{};
};

// A size of 0 gives 0 % rather than 0 ÷ 0, which no snapshot could carry.
VolumeUsage usageFrom(std::uint64_t total, std::uint64_t free);

// The volume holding the path; may block on a slow network volume.
Result<VolumeUsage> volumeUsage(const System& system, const std::string& path);

// The path whose volume is the system disk ("C:" on Windows).
std::string systemDiskPath();

// How long a volume query (usage or listing) may run before it counts as not answering: set where
// a call can block for good (a hard-mounted network share whose server is gone), none where a slow
// call ends by itself and its caller waits for it.
std::optional<std::chrono::milliseconds> volumeQueryBound();

struct PartitionEntry {
    std::string device;
    std::string mountpoint;
    std::string fstype;
};

// The entries found, and the failure if some could not be examined (then beside those found).
struct PartitionListing {
    std::vector<PartitionEntry> entries;
    std::optional<Error> error;
};

PartitionListing listPartitions(const System& system);

// --- Host ------------------------------------------------------------------------------------

struct HostFacts {
    std::string platform;        // e.g. "Microsoft Windows 11 Pro", "Debian GNU/Linux 12 (bookworm)"
    std::string platformVersion; // e.g. "10.0.22631.4317 Build 22631.4317", "6.1.0-18-amd64"
    std::uint64_t uptime = 0;    // whole seconds since boot
};

Result<HostFacts> hostFacts(const System& system);

// --- Processes -------------------------------------------------------------------------------

struct ProcessTally {
    std::int64_t processes = 0;
    std::int64_t threads = 0;
};

// Every process that exists and the threads they hold; fails only when the list cannot be read.
Result<ProcessTally> countProcessesAndThreads(const System& system);

// --- Network ---------------------------------------------------------------------------------

// Running totals summed over every interface, loopback and down ones included.
struct InterfaceCounters {
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesRecv = 0;
    std::uint64_t packetsSent = 0; // unicast
    std::uint64_t packetsRecv = 0; // unicast
};

Result<InterfaceCounters> interfaceCounters(const System& system);

// Open TCP and UDP sockets of both IP families; a table that cannot be read counts 0.
std::int64_t countSockets(const System& system);

// --- Disk I/O --------------------------------------------------------------------------------

// Running totals of one fixed disk.
struct DiskCounters {
    std::uint64_t readCount = 0;
    std::uint64_t writeCount = 0;
    std::uint64_t readBytes = 0;
    std::uint64_t writeBytes = 0;
    std::uint64_t readSeconds = 0;  // whole seconds, truncated
    std::uint64_t writeSeconds = 0; // whole seconds, truncated
};

Result<std::vector<DiskCounters>> diskCounters(const System& system);

} // namespace sysinfo
