/*
 * Turns the raw answers of the Windows CPU, memory, volume, drive, disk, process and network
 * queries into the figures and verdicts the collectors report; each function takes plain values or
 * an ask callback, so nothing here calls the OS. The two disk walks share one loop, walkDisks,
 * which asks one device at a time, judges it by the same error table for drive letters and
 * physical disks, and decides from the verdicts whether the whole read succeeds. carryWrap carries
 * state only through its argument: the caller hands back its previous result at each reading.
 */
#include "windows_rules.h"

#include "sysinfo/windows_text_rules.h"

#include <algorithm>
#include <optional>

namespace sysinfo {

CpuTimes cpuTimesFromSystemTimes(std::uint64_t idle, std::uint64_t kernel, std::uint64_t user) {
    const auto seconds = [](std::uint64_t units) { return static_cast<double>(units) / 1e7; };
    // Done on seconds: idle 60,000,000, kernel 80,000,000 and user 20,000,000 units give user 2 s,
    // system 2 s and idle 6 s.
    return CpuTimes{seconds(user), seconds(kernel) - seconds(idle), seconds(idle)};
}

ProcessorTimes processorTimesFrom(unsigned cpu, const ProcessorTimeUnits& units) {
    const auto seconds = [](std::uint64_t value) { return static_cast<double>(value) / 1e7; };
    const auto notBusy = units.idle + units.dpc + units.interrupt;
    ProcessorTimes times{cpu, {}};
    times.seconds.set(CpuMode::user, seconds(units.user));
    // E.g. kernel 100 units with idle 70, DPC 20 and interrupt 30 makes 120 not busy, and system
    // is then 0 rather than an unsigned wrap.
    times.seconds.set(CpuMode::system, units.kernel > notBusy ? seconds(units.kernel - notBusy) : 0);
    times.seconds.set(CpuMode::idle, seconds(units.idle));
    times.seconds.set(CpuMode::irq, seconds(units.interrupt));
    times.seconds.set(CpuMode::softirq, seconds(units.dpc));
    return times;
}

unsigned cpuNumberAcrossGroups(std::span<const std::uint32_t> activePerGroup, std::size_t group,
                               std::size_t indexInGroup) {
    std::uint64_t before = 0;
    // Groups past the list's end add nothing. E.g. {64, 32} active processors, group 1, index 5
    // gives CPU 69.
    for (std::size_t g = 0; g < group && g < activePerGroup.size(); ++g) before += activePerGroup[g];
    return static_cast<unsigned>(before + indexInGroup);
}

double bootTimeFrom(std::uint64_t wallClockSince1601, std::uint64_t millisecondsSinceBoot) {
    constexpr std::uint64_t unitsTo1970 = 11'644'473'600ULL * 10'000'000;
    const std::uint64_t since1970 = wallClockSince1601 > unitsTo1970 ? wallClockSince1601 - unitsTo1970 : 0;
    // Each step clamps at 0 instead of wrapping, for a clock before 1970 or an uptime longer than
    // the time since 1970. E.g. 50,000,000,000 units since 1970 are 5,000,000 ms; less 1,500 ms of
    // uptime that is 4,998,500 ms, which the integer division makes 4,998 whole seconds.
    const std::uint64_t boot = since1970 / 10'000 > millisecondsSinceBoot ? since1970 / 10'000 - millisecondsSinceBoot : 0;
    return static_cast<double>(boot / 1000); // whole seconds, as node_exporter gives it
}

SwapSpace swapFromPageFiles(std::span<const PageFileUse> files, std::uint64_t pageSize) {
    SwapSpace swap;
    for (const auto& file : files) {
        swap.total += file.totalPages * pageSize;
        // A file reporting more pages in use than its size (1,000 total, 1,200 in use) adds its
        // size but no free bytes; with 4,096-byte pages it adds 4,096,000 to the total.
        swap.free += (file.totalPages > file.inUsePages ? file.totalPages - file.inUsePages : 0) * pageSize;
    }
    return swap;
}

bool privilegeEnabled(std::uint32_t attributes) {
    constexpr std::uint32_t enabled = 0x2; // SE_PRIVILEGE_ENABLED
    // Only the enabled bit is tested; a privilege merely held, or enabled by default but switched
    // off, does not count.
    return (attributes & enabled) != 0;
}

VolumeUsage usageWithinQuota(std::uint64_t total, std::uint64_t totalFree, std::uint64_t availableToCaller) {
    // E.g. a 100-byte quota on a volume with 500 bytes free, 40 of them the caller's: total free
    // exceeds the total, so usageFrom gets 100 and 40, and available is 40; with total free 30 it
    // would get 100 and 30.
    const auto available = std::min(availableToCaller, total);
    auto usage = usageFrom(total, totalFree <= total ? totalFree : available);
    usage.available = available;
    return usage;
}

bool listsDriveKind(DriveKind kind) {
    // Fixed, removable, network and CD drives are asked for their file system; RAM disks, letters
    // without a root and unknown kinds are not.
    return kind == DriveKind::removable || kind == DriveKind::fixed || kind == DriveKind::remote ||
           kind == DriveKind::cdRom;
}

DriveVerdict judgeDrive(const DriveProbe& drive) {
    // Checked first, since the listed-kind test below would otherwise skip an unknown kind
    // silently.
    if (drive.kind == DriveKind::unknown) return DriveVerdict::warned;
    if (!listsDriveKind(drive.kind)) return DriveVerdict::skipped;
    if (drive.volumeRead) return DriveVerdict::listed;
    // No medium in a card reader or CD drive is normal; a fixed or network drive should answer.
    return drive.kind == DriveKind::fixed || drive.kind == DriveKind::remote ? DriveVerdict::warned
                                                                             : DriveVerdict::skipped;
}

PartitionListing listingFrom(std::span<const DriveProbe> drives) {
    PartitionListing listing;
    std::string warnings;
    int warningCount = 0;
    for (const auto& drive : drives) {
        switch (judgeDrive(drive)) {
        // The letter fills both of the entry's first two fields, with the file system after them.
        case DriveVerdict::listed: listing.entries.push_back({drive.letter, drive.letter, drive.fileSystem}); break;
        // The count grows only on warnings, so they are numbered 0, 1, … over the warned drives
        // alone; the listing's error stays unset when none warned.
        case DriveVerdict::warned: warnings += driveWarningLine(warningCount++, drive.errorText); break;
        case DriveVerdict::skipped: break;
        }
    }
    if (warningCount > 0) listing.error = warnings;
    return listing;
}

// Only fixed drives are opened for disk counters; removable, network, CD and RAM drives are
// skipped.
bool countsDriveKind(DriveKind kind) { return kind == DriveKind::fixed; }

DiskLetterVerdict judgeDiskDevice(std::uint32_t error) {
    switch (error) {
    // Not found means no device behind the letter, skipped silently; any code not listed in this
    // switch fails the whole read.
    case 0: return DiskLetterVerdict::counted;
    case winerror::fileNotFound:
    case winerror::pathNotFound: return DiskLetterVerdict::skipped;
    // A subst letter resolves to a folder, which cannot be opened as a device (access denied);
    // VeraCrypt, ImDisk and cloud-drive disks have no performance counters (invalid function,
    // not supported); a drive without its medium is not ready.
    case winerror::accessDenied:
    case winerror::invalidFunction:
    case winerror::notSupported:
    case winerror::invalidParameter:
    case winerror::notReady: return DiskLetterVerdict::notCounting;
    default: return DiskLetterVerdict::failed;
    }
}

DiskLetterVerdict judgeDiskLetter(const DiskLetterProbe& letter) {
    if (letter.kind == DriveKind::unknown)
        return letter.error == 0 ? DiskLetterVerdict::stop : DiskLetterVerdict::failed;
    if (!countsDriveKind(letter.kind)) return DiskLetterVerdict::skipped;
    return judgeDiskDevice(letter.error);
}

namespace {

template <class Counters>
struct Judged {
    DiskLetterVerdict verdict;
    std::string errorText;
    Counters counters;
};

// Walks `count` devices in order, asking each only when the walk gets there.
template <class Counters, class Ask>
Result<std::vector<Counters>> walkDisks(std::size_t count, const Ask& ask) {
    std::vector<Counters> disks;
    std::optional<std::string> firstNotCounting;
    for (std::size_t index = 0; index < count; ++index) {
        Judged<Counters> disk = ask(index);
        // Stop keeps the disks gathered so far, while failed returns at once and drops them; only
        // the first not-counting device's text is kept. E.g. C counted and D access denied gives
        // [C]; D alone gives D's error; only skipped devices give an empty list, not an error.
        if (disk.verdict == DiskLetterVerdict::stop) break;
        if (disk.verdict == DiskLetterVerdict::failed) return std::unexpected(std::move(disk.errorText));
        if (disk.verdict == DiskLetterVerdict::notCounting && !firstNotCounting)
            firstNotCounting = std::move(disk.errorText);
        if (disk.verdict == DiskLetterVerdict::counted) disks.push_back(std::move(disk.counters));
    }
    if (disks.empty() && firstNotCounting) return std::unexpected(std::move(*firstNotCounting));
    return disks;
}

} // namespace

Result<std::vector<DiskCounters>> diskCountersFrom(std::size_t letters,
                                                   const std::function<DiskLetterProbe(std::size_t)>& ask) {
    return walkDisks<DiskCounters>(letters, [&](std::size_t index) {
        auto letter = ask(index);
        const auto verdict = judgeDiskLetter(letter);
        return Judged<DiskCounters>{verdict, std::move(letter.errorText), letter.counters};
    });
}

Result<std::vector<DiskStats>> physicalDisksFrom(std::size_t count,
                                                 const std::function<PhysicalDiskProbe(std::size_t)>& ask) {
    // Filled in step with walkDisks' own pushes, for counted devices only, so numbers[i] is the
    // disk number of (*disks)[i].
    std::vector<std::uint32_t> numbers;
    auto disks = walkDisks<DiskStats>(count, [&](std::size_t index) {
        auto disk = ask(index);
        const auto verdict = judgeDiskDevice(disk.error);
        if (verdict == DiskLetterVerdict::counted) numbers.push_back(disk.number);
        return Judged<DiskStats>{verdict, std::move(disk.errorText), std::move(disk.stats)};
    });
    if (!disks) return disks;
    std::vector<std::size_t> order(disks->size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Indices are sorted by disk number and the stats moved into that order: numbers {2, 0, 1}
    // give order {1, 2, 0}.
    std::ranges::sort(order, {}, [&](std::size_t i) { return numbers[i]; });
    std::vector<DiskStats> sorted;
    sorted.reserve(order.size());
    for (const auto i : order) sorted.push_back(std::move((*disks)[i]));
    return sorted;
}

WrappingCount carryWrap(const std::optional<WrappingCount>& before, std::uint32_t now) {
    // First reading: the total starts at the count itself.
    if (!before) return {now, now};
    // The unsigned 32-bit difference absorbs one wrap: last 4,294,967,290 and now 5 add 11 to the
    // total.
    return {now, before->total + static_cast<std::uint32_t>(now - before->last)};
}

Result<std::vector<std::uint32_t>>
allProcessIds(const std::function<Result<std::size_t>(std::span<std::uint32_t>)>& enumerate) {
    // A result that fills the buffer cannot be told from a cut-off list, so only one shorter than
    // the buffer is taken; 1,024 ids written into 1,024 slots asks again with 2,048.
    std::vector<std::uint32_t> ids(1024);
    for (;;) {
        const auto written = enumerate(ids);
        if (!written) return std::unexpected(written.error());
        if (*written < ids.size()) {
            ids.resize(*written);
            return ids;
        }
        ids.resize(ids.size() * 2);
    }
}

bool processCounts(std::uint32_t id, ProcessCheck check) {
    return id == 0 || check == ProcessCheck::running || check == ProcessCheck::accessDenied;
}

ProcessTally tallyProcesses(std::span<const std::uint32_t> ids, const std::function<ProcessCheck(std::uint32_t)>& check,
                            const std::unordered_map<std::uint32_t, std::int32_t>& threadsById) {
    ProcessTally tally;
    for (const auto id : ids) {
        // The idle process cannot be opened at all, so it is not asked.
        if (!processCounts(id, id == 0 ? ProcessCheck::running : check(id))) continue;
        ++tally.processes;
        // Threads come from the snapshot's map; an id missing from it still counts as a process.
        if (const auto found = threadsById.find(id); found != threadsById.end()) tally.threads += found->second;
    }
    return tally;
}

Result<InterfaceCounters> sumInterfaceCounters(std::span<const Result<InterfaceCounters>> interfaces) {
    InterfaceCounters sum;
    for (const auto& counters : interfaces) {
        // The first failed interface's error is returned; an empty span gives all-zero counters.
        if (!counters) return std::unexpected(counters.error());
        sum.bytesSent += counters->bytesSent;
        sum.bytesRecv += counters->bytesRecv;
        sum.packetsSent += counters->packetsSent;
        sum.packetsRecv += counters->packetsRecv;
    }
    return sum;
}

bool adapterGoneSinceListed(std::uint32_t error) { return error == winerror::fileNotFound; }

} // namespace sysinfo
