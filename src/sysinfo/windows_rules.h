#pragma once
// What the Windows collectors decide from the answers the OS gave, kept apart from the API calls:
// each rule runs on every OS, with answers no test machine (and no Wine) can give.
#include "sysinfo/counters.h"
#include "sysinfo/sysinfo.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace sysinfo {

// The Win32 error codes the rules tell apart, with winerror.h's numbers.
namespace winerror {
inline constexpr std::uint32_t invalidFunction = 1;
inline constexpr std::uint32_t fileNotFound = 2;
inline constexpr std::uint32_t pathNotFound = 3;
inline constexpr std::uint32_t accessDenied = 5;
inline constexpr std::uint32_t notReady = 21;
inline constexpr std::uint32_t notSupported = 50;
inline constexpr std::uint32_t invalidParameter = 87;
} // namespace winerror

// --- CPU -------------------------------------------------------------------------------------

// GetSystemTimes' idle, kernel and user times in 100 ns units. Kernel time includes idle time.
CpuTimes cpuTimesFromSystemTimes(std::uint64_t idle, std::uint64_t kernel, std::uint64_t user);

// One processor's times from NtQuerySystemInformation, in 100 ns units. Kernel time includes the
// idle, DPC and interrupt times.
struct ProcessorTimeUnits {
    std::uint64_t idle = 0, kernel = 0, user = 0, dpc = 0, interrupt = 0;
};

// In a scrape's modes: system is kernel time less idle, DPC and interrupt time (never below 0, as
// the counters are not read at one instant), irq the interrupt time and softirq the DPC time, the
// deferred half of interrupt handling as the kernel's softirqs are on Linux.
ProcessorTimes processorTimesFrom(unsigned cpu, const ProcessorTimeUnits& units);

// A machine with more than 64 logical processors splits them into groups, each listed on its own.
// CPUs are numbered across the groups in order: a group's processors come after all the active
// processors of the groups before it (GetActiveProcessorCount per group), so a label never depends
// on how many processors a scrape happened to read.
unsigned cpuNumberAcrossGroups(std::span<const std::uint32_t> activePerGroup, std::size_t group,
                               std::size_t indexInGroup);

// The boot time in Unix seconds from the wall clock (100 ns units since 1601) and the milliseconds
// since boot, both read once per process: two clocks truncated apart at every reading would move
// it by a second now and then.
double bootTimeFrom(std::uint64_t wallClockSince1601, std::uint64_t millisecondsSinceBoot);

// --- Memory ----------------------------------------------------------------------------------

// One page file as SystemPageFileInformation lists it, in pages.
struct PageFileUse {
    std::uint64_t totalPages = 0;
    std::uint64_t inUsePages = 0;
};

// The page files' size and what of it is unused, in bytes, as SwapTotal and SwapFree: the page
// files themselves, not the commit limit. Free never exceeds the total, whatever a file in the
// middle of growing or shrinking reports; no page file gives 0 and 0.
struct SwapSpace {
    std::uint64_t total = 0;
    std::uint64_t free = 0;
};
SwapSpace swapFromPageFiles(std::span<const PageFileUse> files, std::uint64_t pageSize);

// Whether a token privilege with these attributes is enabled (SE_PRIVILEGE_ENABLED), not merely
// held: a query that needs it fails otherwise.
bool privilegeEnabled(std::uint32_t attributes);

// --- Volumes ---------------------------------------------------------------------------------

// GetDiskFreeSpaceExW's total, total free and caller-available bytes. Under a per-user quota (or on
// a quota-limited share) the total is the caller's share while the total free bytes are the whole
// volume's, and may exceed it; the caller's own free bytes then pair with the total. Used never
// exceeds the total, nor do the bytes left to the caller (available), which are kept as well.
VolumeUsage usageWithinQuota(std::uint64_t total, std::uint64_t totalFree, std::uint64_t availableToCaller);

// --- Drives ----------------------------------------------------------------------------------

// GetDriveTypeW's answers, with its numbers.
enum class DriveKind : std::uint32_t {
    unknown = 0,
    noRootDirectory = 1,
    removable = 2,
    fixed = 3,
    remote = 4,
    cdRom = 5,
    ramDisk = 6,
};

// Whether the partition listing asks a drive of this kind for its file system.
bool listsDriveKind(DriveKind kind);

// What the partition listing learnt of one drive letter.
struct DriveProbe {
    std::string letter; // "C:"
    DriveKind kind = DriveKind::unknown;
    bool volumeRead = false; // the file system could be read (asked for listed kinds only)
    std::string fileSystem;
    std::string errorText; // the OS's text when the kind or the file system could not be read
};

enum class DriveVerdict { listed, skipped, warned };

// Listed kinds with a readable volume are listed; an empty card reader or CD drive is skipped
// silently, a fixed or network drive that cannot be read warns; an undeterminable kind warns; a
// RAM disk or a letter without a root directory is skipped.
DriveVerdict judgeDrive(const DriveProbe& drive);

// The listing in letter order; warnings, numbered from 0, make its failure beside the drives listed.
PartitionListing listingFrom(std::span<const DriveProbe> drives);

// --- Disk I/O --------------------------------------------------------------------------------

// What the disk-I/O walk learnt of one drive letter, asked as far as the walk needed.
struct DiskLetterProbe {
    DriveKind kind = DriveKind::unknown;
    // The failed step's code: GetDriveTypeW's last error for an unknown kind (0 when the OS gave
    // none), or opening the device or reading its counters for a fixed drive (0 when both worked).
    std::uint32_t error = 0;
    std::string errorText; // "CreateFileW: Access is denied."
    DiskCounters counters; // when they were read
};

enum class DiskLetterVerdict {
    counted,
    skipped,     // not a fixed drive, or no device behind the letter
    notCounting, // a letter that answers, but not as a disk with counters (subst, virtual disks)
    failed,
    stop, // an undeterminable kind without an error: the walk ends there
};

// Whether the walk opens the device of a drive of this kind.
bool countsDriveKind(DriveKind kind);

// What opening a disk device and reading its counters gave (0 when both worked), judged the same
// for drive letters and physical disks.
DiskLetterVerdict judgeDiskDevice(std::uint32_t error);

DiskLetterVerdict judgeDiskLetter(const DiskLetterProbe& letter);

// Asks the letters in order through `ask`. Letters that are not counting disks are passed over
// while some disk counts; when none does, the first of them fails the read, since then the
// counters themselves are off and the log must say so.
Result<std::vector<DiskCounters>> diskCountersFrom(std::size_t letters,
                                                   const std::function<DiskLetterProbe(std::size_t)>& ask);

// What a scrape learnt of one physical disk found by enumerating the disk devices.
struct PhysicalDiskProbe {
    std::uint32_t error = 0; // opening the device or reading its counters; 0 when both worked
    std::string errorText;
    std::uint32_t number = 0; // its disk number, as in \\.\PhysicalDriveN
    DiskStats stats;          // when they were read
};

// The physical disks in the order of their numbers, by the letters' rule: a device gone since it
// was listed is skipped, a disk that answers without counters (an empty card reader, a virtual
// disk) is passed over while another disk counts, and only a real query error of a disk fails the
// read. `ask` is asked for each of the `count` devices listed.
Result<std::vector<DiskStats>> physicalDisksFrom(std::size_t count,
                                                 const std::function<PhysicalDiskProbe(std::size_t)>& ask);

// A 32-bit count that wraps (DISK_PERFORMANCE's reads and writes): the last value read and the
// running total carried across its wraps.
struct WrappingCount {
    std::uint32_t last = 0;
    std::uint64_t total = 0;
};

// The count read again: it grew by the difference modulo 2^32, since it wraps far less often than
// once between two scrapes. First read: the total is the count itself.
WrappingCount carryWrap(const std::optional<WrappingCount>& before, std::uint32_t now);

// --- Processes -------------------------------------------------------------------------------

// EnumProcesses cannot say that the list did not fit: a full buffer is asked again, twice as
// large. `enumerate` fills the buffer and gives the number of ids written.
Result<std::vector<std::uint32_t>>
allProcessIds(const std::function<Result<std::size_t>(std::span<std::uint32_t>)>& enumerate);

enum class ProcessCheck { running, ended, accessDenied, otherFailure };

// The idle process (id 0) always counts, as does one the account may not open; one that ended, or
// cannot be examined otherwise, does not.
bool processCounts(std::uint32_t id, ProcessCheck check);

// The processes that count and the threads the snapshot gives for them; one missing from the
// snapshot (it ended after it) adds no threads but stays counted.
ProcessTally tallyProcesses(std::span<const std::uint32_t> ids, const std::function<ProcessCheck(std::uint32_t)>& check,
                            const std::unordered_map<std::uint32_t, std::int32_t>& threadsById);

// --- Network ---------------------------------------------------------------------------------

// One interface whose counters cannot be read fails the whole sum (its error is the result):
// a total that silently lacked an interface would show traffic running backwards.
Result<InterfaceCounters> sumInterfaceCounters(std::span<const Result<InterfaceCounters>> interfaces);

// Whether GetIfEntry2's error means the adapter went away after it was listed (unplugged, a VPN
// disconnected): the scrape then shows the others, as it would had the listing come a moment later.
bool adapterGoneSinceListed(std::uint32_t error);

} // namespace sysinfo
