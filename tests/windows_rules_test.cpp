// The Windows collectors' decisions, tried with answers that no test machine can give; built and
// run on every OS (under Wine for the Windows build).
#include "snapshot/rates.h"
#include "sysinfo/kept_answer.h"
#include "windows_rules.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace sysinfo;
constexpr std::uint64_t second = 10'000'000; // in 100 ns units
constexpr std::uint64_t gib = std::uint64_t{1} << 30;

// cpuTimesFromSystemTimes takes idle, kernel and user times in that order, all in 100 ns units,
// and returns seconds; kernel time already includes the idle time, so system comes out as kernel
// less idle: 10 − 6 = 4.
TEST(CpuTimesFromSystemTimes, KernelTimeLosesItsIdlePart) {
    // 6 s idle inside 10 s of kernel time, 2 s user: busy is 4 + 2 s.
    const auto times = cpuTimesFromSystemTimes(6 * second, 10 * second, 2 * second);
    EXPECT_DOUBLE_EQ(times.idle, 6);
    EXPECT_DOUBLE_EQ(times.system, 4);
    EXPECT_DOUBLE_EQ(times.user, 2);

    // Over the interval, 3 s of 5 were busy: kernel 10→13 of which idle 6→8, user 2→4. Counting
    // idle as kernel time would read 7 of 9.
    const auto later = cpuTimesFromSystemTimes(8 * second, 13 * second, 4 * second);
    // busyShareBetween compares the two readings: busy grows from 6 to 9 s and the total from 12
    // to 17 s, so 3 of 5 s, or 60 %.
    EXPECT_DOUBLE_EQ(snapshot::busyShareBetween(times, later).percent, 60);
}

// processorTimesFrom gets its units as idle, kernel, user, DPC and interrupt time; DPC time comes
// back as softirq and interrupt time as irq, and both are taken out of kernel time along with
// idle.
TEST(ProcessorTimesFrom, KernelTimeLosesIdleDpcAndInterruptTime) {
    struct Case {
        const char* what;
        ProcessorTimeUnits units;
        // The expected seconds per mode, in the order user, system, idle, irq, softirq.
        double user, system, idle, irq, softirq;
    };
    // In the third case idle (9 s) is ahead of kernel (8 s); system is expected as 0, not as −1.
    const Case cases[] = {
        // 10 s of kernel time of which 6 s idle, 1 s DPC and 0.5 s interrupts: 2.5 s busy in the
        // kernel; counting idle as kernel time would read 8.5 s.
        {"busy", {6 * second, 10 * second, 2 * second, second, second / 2}, 2, 2.5, 6, 0.5, 1},
        {"idle processor", {9 * second, 9 * second, 0, 0, 0}, 0, 0, 9, 0, 0},
        {"kernel read before its idle part caught up", {9 * second, 8 * second, second, 0, 0}, 1, 0, 9, 0, 0},
    };
    for (const auto& c : cases) {
        // The processor number passed in is carried into the result unchanged.
        const auto times = processorTimesFrom(3, c.units);
        EXPECT_EQ(times.cpu, 3u) << c.what;
        EXPECT_DOUBLE_EQ(times.seconds[CpuMode::user], c.user) << c.what;
        EXPECT_DOUBLE_EQ(times.seconds[CpuMode::system], c.system) << c.what;
        EXPECT_DOUBLE_EQ(times.seconds[CpuMode::idle], c.idle) << c.what;
        EXPECT_DOUBLE_EQ(times.seconds[CpuMode::irq], c.irq) << c.what;
        EXPECT_DOUBLE_EQ(times.seconds[CpuMode::softirq], c.softirq) << c.what;
        // Windows has no such modes: they are left out, not shown as 0.
        EXPECT_FALSE(times.seconds.has(CpuMode::iowait) || times.seconds.has(CpuMode::nice) ||
                     times.seconds.has(CpuMode::steal) || times.seconds.has(CpuMode::guestUser))
            << c.what;
    }
}

// usageWithinQuota takes the volume's total, the free bytes on the whole volume and the bytes
// available to the caller.
TEST(UsageWithinQuota, UsedNeverExceedsTheTotal) {
    struct Case {
        const char* what;
        std::uint64_t total, totalFree, available;
        std::uint64_t free, used;
        double percent;
        // The available figure the result keeps, which is clamped to the total where needed.
        std::uint64_t keptAvailable;
    };
    // With no quota, free is the volume's free bytes (200 GiB) and used is 500 − 200 = 300 GiB, or
    // 60 %. Under a quota the total is smaller than the volume's free space, so free falls back to
    // the caller's 4 GiB, leaving 6 of 10 GiB used. When available exceeds the total, free and
    // available are capped at 10 GiB and used is 0. An empty volume reads 0 % rather than dividing
    // by zero.
    const Case cases[] = {
        {"no quota: all free bytes, not only the caller's", 500 * gib, 200 * gib, 150 * gib, 200 * gib, 300 * gib, 60,
         150 * gib},
        {"full volume", 100 * gib, 0, 0, 0, 100 * gib, 100, 0},
        {"quota of 10 GiB on a volume with 800 GiB free", 10 * gib, 800 * gib, 4 * gib, 4 * gib, 6 * gib, 60, 4 * gib},
        {"quota used up", 10 * gib, 800 * gib, 0, 0, 10 * gib, 100, 0},
        {"share reporting more available than its total", 10 * gib, 800 * gib, 20 * gib, 10 * gib, 0, 0, 10 * gib},
        {"empty volume", 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto usage = usageWithinQuota(c.total, c.totalFree, c.available);
        EXPECT_EQ(usage.total, c.total) << c.what;
        EXPECT_EQ(usage.free, c.free) << c.what;
        EXPECT_EQ(usage.used, c.used) << c.what;
        EXPECT_DOUBLE_EQ(usage.usedPercent, c.percent) << c.what;
        EXPECT_EQ(usage.available, c.keptAvailable) << c.what;
    }
}

// judgeDrive's table: fixed and remote drives whose volume cannot be read warn, while removable
// and CD-ROM drives in that state are quietly skipped. RAM disks are skipped even when read, and a
// drive of unknown kind warns.
TEST(DriveListing, EachKindListedSkippedOrWarned) {
    struct Case {
        DriveKind kind;
        bool volumeRead;
        DriveVerdict verdict;
    };
    const Case cases[] = {
        {DriveKind::fixed, true, DriveVerdict::listed},      {DriveKind::fixed, false, DriveVerdict::warned},
        {DriveKind::remote, true, DriveVerdict::listed},     {DriveKind::remote, false, DriveVerdict::warned},
        {DriveKind::removable, true, DriveVerdict::listed},  {DriveKind::removable, false, DriveVerdict::skipped},
        {DriveKind::cdRom, true, DriveVerdict::listed},      {DriveKind::cdRom, false, DriveVerdict::skipped},
        {DriveKind::ramDisk, true, DriveVerdict::skipped},   {DriveKind::noRootDirectory, false, DriveVerdict::skipped},
        {DriveKind::unknown, false, DriveVerdict::warned},
    };
    // The probe holds the name, kind, whether the volume was read, the file system and an error
    // message. The enum is streamed as an int so a failure can name the case.
    for (const auto& c : cases)
        EXPECT_EQ(judgeDrive({"X:", c.kind, c.volumeRead, "", ""}), c.verdict)
            << static_cast<int>(c.kind) << " read " << c.volumeRead;
}

// listingFrom keeps only the drives judged listed; device and mountpoint are both the letter.
// Warnings are numbered among the warned drives alone: D: is a skipped CD-ROM and leaves no line,
// so E: is Error 0 and F: is Error 1.
TEST(DriveListing, WarningsNumberedBesideTheDrivesListed) {
    const DriveProbe drives[] = {
        {"C:", DriveKind::fixed, true, "NTFS", ""},
        {"D:", DriveKind::cdRom, false, "", "The device is not ready."},
        {"E:", DriveKind::remote, false, "", "The network path was not found."},
        {"F:", DriveKind::unknown, false, "", "The parameter is incorrect."},
        {"G:", DriveKind::removable, true, "FAT32", ""},
    };
    const auto listing = listingFrom(drives);
    ASSERT_EQ(listing.entries.size(), 2u);
    EXPECT_EQ(listing.entries[0].device, "C:");
    EXPECT_EQ(listing.entries[0].mountpoint, "C:");
    EXPECT_EQ(listing.entries[0].fstype, "NTFS");
    EXPECT_EQ(listing.entries[1].device, "G:");
    EXPECT_EQ(listing.error, "\tError 0: The network path was not found.\n\tError 1: The parameter is incorrect.\n");

    // C: is listed and D: skipped, so nothing is warned and no error is set.
    const auto quiet = listingFrom(std::span(drives).subspan(0, 2));
    EXPECT_EQ(quiet.entries.size(), 1u);
    EXPECT_FALSE(quiet.error);
}

// judgeDiskLetter's table: for a fixed drive, file-not-found and path-not-found mean no device and
// are skipped. Access denied, invalid function, not supported, invalid parameter and not ready
// mean a letter without disk counters. Any other code, such as 1117 here, is a failure. Every
// other kind is skipped whatever the error. A letter of unknown kind fails if it carries an error
// and stops the walk if it does not.
TEST(DiskIoLetters, CountedSkippedOrFailed) {
    struct Case {
        const char* what;
        DriveKind kind;
        std::uint32_t error;
        DiskLetterVerdict verdict;
    };
    const Case cases[] = {
        {"a disk that answers", DriveKind::fixed, 0, DiskLetterVerdict::counted},
        {"no device behind the letter", DriveKind::fixed, winerror::fileNotFound, DiskLetterVerdict::skipped},
        {"no device path", DriveKind::fixed, winerror::pathNotFound, DiskLetterVerdict::skipped},
        {"subst letter: a folder, not a device", DriveKind::fixed, winerror::accessDenied,
         DiskLetterVerdict::notCounting},
        {"VeraCrypt or ImDisk volume", DriveKind::fixed, winerror::invalidFunction, DiskLetterVerdict::notCounting},
        {"virtual disk without counters", DriveKind::fixed, winerror::notSupported, DiskLetterVerdict::notCounting},
        {"cloud drive", DriveKind::fixed, winerror::invalidParameter, DiskLetterVerdict::notCounting},
        {"fixed drive without its medium", DriveKind::fixed, winerror::notReady, DiskLetterVerdict::notCounting},
        {"a physical disk's I/O error", DriveKind::fixed, 1117, DiskLetterVerdict::failed},
        {"removable", DriveKind::removable, 0, DiskLetterVerdict::skipped},
        {"network", DriveKind::remote, 0, DiskLetterVerdict::skipped},
        {"CD-ROM", DriveKind::cdRom, 0, DiskLetterVerdict::skipped},
        {"RAM disk", DriveKind::ramDisk, 0, DiskLetterVerdict::skipped},
        {"no root directory", DriveKind::noRootDirectory, 0, DiskLetterVerdict::skipped},
        {"undeterminable kind with an error", DriveKind::unknown, winerror::invalidParameter,
         DiskLetterVerdict::failed},
        {"undeterminable kind without one", DriveKind::unknown, 0, DiskLetterVerdict::stop},
    };
    // A DiskLetterProbe is the kind, the error code, the message and the counters.
    for (const auto& c : cases) EXPECT_EQ(judgeDiskLetter({c.kind, c.error, "", {}}), c.verdict) << c.what;
}

// The walk over letters in order, asking each only when the walk gets there.
struct Walk {
    // Either the counters of the letters counted or the message that ended the walk.
    Result<std::vector<DiskCounters>> result;
    // How many letters the callback was asked for; it shows where the walk stopped.
    std::size_t asked = 0;
};

Walk walk(const std::vector<DiskLetterProbe>& letters) {
    Walk out;
    // diskCountersFrom asks for each letter by index through the callback. The lambda captures out
    // by reference so that asked counts every call.
    out.result = diskCountersFrom(letters.size(), [&](std::size_t index) {
        ++out.asked;
        return letters[index];
    });
    return out;
}

TEST(DiskIoLetters, OneOddLetterLeavesTheOthersCounted) {
    // The third counter is readBytes, as the check on otherDisk's 100 shows.
    const DiskLetterProbe disk{DriveKind::fixed, 0, "", {10, 20, 1000, 2000, 3, 4}};
    const DiskLetterProbe otherDisk{DriveKind::fixed, 0, "", {1, 2, 100, 200, 0, 1}};
    const DiskLetterProbe subst{DriveKind::fixed, winerror::accessDenied, "CreateFileW: Access is denied.", {}};
    const DiskLetterProbe veraCrypt{DriveKind::fixed, winerror::invalidFunction,
                                     "DeviceIoControl: Incorrect function.", {}};
    const DiskLetterProbe broken{DriveKind::fixed, 1117, "DeviceIoControl: I/O device error.", {}};
    const DiskLetterProbe network{DriveKind::remote, 0, "", {}};
    const DiskLetterProbe lost{DriveKind::unknown, 0, "", {}};

    // subst and veraCrypt are not counted and network is skipped, so only the two disks remain;
    // otherDisk is therefore element 1.
    const auto counted = walk({disk, subst, veraCrypt, network, otherDisk});
    ASSERT_TRUE(counted.result) << counted.result.error();
    ASSERT_EQ(counted.result->size(), 2u);
    EXPECT_EQ((*counted.result)[1].readBytes, 100u);

    // With no disk counted the counters themselves are off: the first reason is the failure.
    EXPECT_EQ(walk({subst, veraCrypt}).result.error(), "CreateFileW: Access is denied.");

    // The broken letter ends the walk with its own message, dropping the disk already counted. The
    // third letter is never asked, so asked is 2.
    const auto failed = walk({disk, broken, disk});
    EXPECT_EQ(failed.result.error(), "DeviceIoControl: I/O device error.");
    EXPECT_EQ(failed.asked, 2u);

    // The unknown letter with no error stops the walk successfully with the one disk so far. The
    // broken letter after it is never reached, so it cannot fail the result.
    const auto stopped = walk({disk, lost, broken});
    ASSERT_TRUE(stopped.result);
    EXPECT_EQ(stopped.result->size(), 1u);
    EXPECT_EQ(stopped.asked, 2u);

    // Letters that are only skipped give an empty success, unlike letters that are all not
    // counting, which give an error.
    const auto none = walk({network});
    ASSERT_TRUE(none.result);
    EXPECT_TRUE(none.result->empty());
}

TEST(PhysicalDisks, OneOddDiskLeavesTheOthersCounted) {
    // Builds a healthy probe: error 0, a device name made from the number and a single
    // readsCompleted figure.
    const auto disk = [](std::uint32_t number, double reads) {
        DiskStats stats{"PhysicalDrive" + std::to_string(number), {}};
        stats.figures.set(DiskFigure::readsCompleted, reads);
        return PhysicalDiskProbe{0, "", number, stats};
    };
    // A PhysicalDiskProbe is the error code, the message, the disk number and the stats.
    const PhysicalDiskProbe gone{winerror::fileNotFound, "CreateFileW: The system cannot find the file specified.",
                                  0, {}};
    const PhysicalDiskProbe cardReader{winerror::notReady, "DeviceIoControl: The device is not ready.", 0, {}};
    const PhysicalDiskProbe virtualDisk{winerror::invalidFunction, "DeviceIoControl: Incorrect function.", 0, {}};
    const PhysicalDiskProbe broken{1117, "DeviceIoControl: I/O device error.", 0, {}};

    // asked is optional; the inner lambda copies the pointer and counts only when it is given.
    const auto from = [](const std::vector<PhysicalDiskProbe>& disks, std::size_t* asked = nullptr) {
        return physicalDisksFrom(disks.size(), [&, asked](std::size_t index) {
            if (asked != nullptr) ++*asked;
            return disks[index];
        });
    };
    // Listed in the device manager's order, given in the disks' numbers' order; 33 and up as well.
    const auto counted =
        from({disk(40, 3), disk(0, 10), cardReader, gone, virtualDisk, disk(4, 7), disk(33, 1)});
    // The card reader, the vanished disk and the virtual disk are dropped, while the four working
    // disks remain.
    ASSERT_TRUE(counted) << counted.error();
    std::vector<std::string> names;
    for (const auto& stats : *counted) names.push_back(stats.device);
    // Sorted by number as integers, 0, 4, 33, 40; in text order "PhysicalDrive33" would come
    // before "PhysicalDrive4".
    EXPECT_EQ(names, (std::vector<std::string>{"PhysicalDrive0", "PhysicalDrive4", "PhysicalDrive33", "PhysicalDrive40"}));
    // Element 1 is disk 4, which was built with 7 reads.
    EXPECT_DOUBLE_EQ((*counted)[1].figures[DiskFigure::readsCompleted], 7);

    // gone is skipped outright, so the error is the first not-counting reason, the card reader's,
    // not gone's.
    EXPECT_EQ(from({gone, cardReader, virtualDisk}).error(), "DeviceIoControl: The device is not ready.");
    std::size_t asked = 0;
    // The broken disk ends the scan after two probes; disk 2 is never asked for.
    EXPECT_EQ(from({disk(0, 1), broken, disk(2, 1)}, &asked).error(), "DeviceIoControl: I/O device error.");
    EXPECT_EQ(asked, 2u);
    // Disks that are only gone give an empty success, not an error.
    const auto none = from({gone, gone});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

// carryWrap turns a 32-bit reading that can wrap into a 64-bit running total, keeping the raw
// reading as last for the next call.
TEST(PhysicalDisks, ReadAndWriteCountsCarriedAcrossTheirWrap) {
    // The size of the 32-bit counter's range, 2^32.
    constexpr std::uint64_t wrap = std::uint64_t{1} << 32;
    const struct {
        const char* when;
        std::optional<WrappingCount> before;
        std::uint32_t now;
        std::uint64_t total;
    } cases[] = {
        {"first reading", std::nullopt, 4'000'000'000u, 4'000'000'000u},
        {"grown", WrappingCount{100, 100}, 250, 250},
        {"unchanged", WrappingCount{250, wrap + 250}, 250, wrap + 250},
        {"wrapped", WrappingCount{4'294'967'000u, 4'294'967'000u}, 204, wrap + 204},
        {"wrapped a second time", WrappingCount{4'294'967'290u, 2 * wrap - 6}, 10, 2 * wrap + 10},
        {"to exactly zero", WrappingCount{0xFFFF'FFFFu, 0xFFFF'FFFFu}, 0, wrap},
    };
    for (const auto& c : cases) {
        // Each case passes its earlier state, or none for the first reading, together with the new
        // raw value.
        const auto carried = carryWrap(c.before, c.now);
        EXPECT_EQ(carried.total, c.total) << c.when;
        EXPECT_EQ(carried.last, c.now) << c.when;
        if (c.before) {
            EXPECT_GE(carried.total, c.before->total) << c.when; // the counter never goes back
        }
    }
}

// swapFromPageFiles takes each page file's size and use in pages, and the page size in bytes.
TEST(Swap, ThePageFilesNotTheCommitLimit) {
    constexpr std::uint64_t page = 4096;
    const struct {
        const char* machine;
        std::vector<PageFileUse> files;
        std::uint64_t total, free;
    } cases[] = {
        {"no page file", {}, 0, 0},
        {"an empty page file", {{262'144, 0}}, 1 << 30, 1 << 30},
        {"a page file half used", {{262'144, 131'072}}, 1 << 30, 1 << 29},
        {"two page files", {{262'144, 262'144}, {131'072, 65'536}}, 3ull << 29, 1ull << 28},
        {"use read while the file shrank", {{100, 130}}, 100 * page, 0},
    };
    for (const auto& c : cases) {
        const auto swap = swapFromPageFiles(c.files, page);
        EXPECT_EQ(swap.total, c.total) << c.machine;
        EXPECT_EQ(swap.free, c.free) << c.machine;
        // Free never exceeds the total in any case.
        EXPECT_LE(swap.free, swap.total) << c.machine;
    }
}

// privilegeEnabled tests only the enabled bit, 0x2; the enabled-by-default bit and the
// used-for-access bit do not decide it either way.
TEST(Privileges, EnabledNotMerelyHeld) {
    const std::pair<std::uint32_t, bool> cases[] = {
        {0x0, false}, // held, disabled: a LocalService or a non-elevated administrator
        {0x1, false}, // enabled by default, yet disabled now
        {0x2, true},
        {0x3, true},
        {0x80000002, true}, // used for access, enabled
    };
    for (const auto& [attributes, enabled] : cases) EXPECT_EQ(privilegeEnabled(attributes), enabled) << attributes;
}

// cpuNumberAcrossGroups adds the sizes of all earlier groups to the index within the group. Group
// 1, index 35 of {36, 36} gives 36 + 35 = 71, and group 2, index 31 of {64, 64, 32} gives 128 + 31
// = 159.
TEST(ProcessorGroups, CpusNumberedAcrossGroups) {
    const std::vector<std::uint32_t> oneGroup{8};
    const std::vector<std::uint32_t> twoSockets{36, 36};
    const std::vector<std::uint32_t> fullGroups{64, 64, 32};
    const struct {
        const std::vector<std::uint32_t>* groups;
        std::size_t group, index;
        unsigned cpu;
    } cases[] = {
        {&oneGroup, 0, 0, 0},    {&oneGroup, 0, 7, 7},     {&twoSockets, 0, 35, 35}, {&twoSockets, 1, 0, 36},
        {&twoSockets, 1, 35, 71}, {&fullGroups, 1, 0, 64}, {&fullGroups, 2, 0, 128},  {&fullGroups, 2, 31, 159},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cpuNumberAcrossGroups(*c.groups, c.group, c.index), c.cpu) << c.group << "/" << c.index;
}

// bootTimeFrom takes the wall clock in 100 ns units since 1601 and the time since boot in
// milliseconds, and returns Unix seconds.
TEST(BootTime, FromTheWallClockLessTheTimeSinceBoot) {
    // The 11,644,473,600 seconds between the 1601 and 1970 epochs, in 100 ns units.
    constexpr std::uint64_t unitsTo1970 = 11'644'473'600ULL * 10'000'000;
    constexpr std::uint64_t at = unitsTo1970 + 1'700'000'000ULL * 10'000'000; // 2023-11-14 22:13:20 UTC
    EXPECT_EQ(bootTimeFrom(at, 0), 1'700'000'000.0);
    // 3,600,000 ms is one hour, so 3,600 seconds come off.
    EXPECT_EQ(bootTimeFrom(at, 3'600'000), 1'699'996'400.0);
    // Milliseconds are subtracted before truncating: 1.5 s after a whole second, 0.6 s since boot.
    EXPECT_EQ(bootTimeFrom(at + 15'000'000, 600), 1'700'000'000.0);
    // 1.5 s − 1.6 s gives 1,699,999,999.9, which truncates to 1,699,999,999; truncating the clock
    // first would have given 1,699,999,998.
    EXPECT_EQ(bootTimeFrom(at + 15'000'000, 1'600), 1'699'999'999.0);
}

// A system with `count` processes whose enumeration fills at most the buffer it is given.
Result<std::vector<std::uint32_t>> enumerateOf(std::uint32_t count, int* calls) {
    // allProcessIds hands the callback a buffer and learns how many ids were written. Each fake id
    // is its index times four, so the last one shows that none were lost.
    return allProcessIds([=](std::span<std::uint32_t> buffer) -> Result<std::size_t> {
        ++*calls;
        const auto written = std::min<std::size_t>(count, buffer.size());
        for (std::size_t i = 0; i < written; ++i) buffer[i] = static_cast<std::uint32_t>(i * 4);
        return written;
    });
}

// The expected call counts fit a first buffer of 1,024 ids and a second of 2,048. 1,023 ids fit at
// once, 1,024 fill the first buffer, and 3,000 fill both.
TEST(ProcessList, EveryProcessHoweverMany) {
    for (const std::uint32_t count : {70u, 1023u, 1024u, 3000u}) {
        int calls = 0;
        const auto ids = enumerateOf(count, &calls);
        ASSERT_TRUE(ids);
        ASSERT_EQ(ids->size(), count);
        EXPECT_EQ(ids->back(), (count - 1) * 4);
        // A full buffer may have cut the list short, so it is asked again.
        EXPECT_EQ(calls, count < 1024 ? 1 : count < 2048 ? 2 : 3) << count;
    }
    // With no processes at all, the result is an empty list, not an error.
    int calls = 0;
    EXPECT_TRUE(enumerateOf(0, &calls)->empty());

    // An error from the enumeration is passed through unchanged.
    const auto failed = allProcessIds([](std::span<std::uint32_t>) -> Result<std::size_t> {
        return std::unexpected("could not get Processes Access is denied.");
    });
    EXPECT_EQ(failed.error(), "could not get Processes Access is denied.");
}

// processCounts: id 0 counts even on a failure, because the idle process cannot be opened. Running
// and access-denied processes count, while ended ones and other failures do not.
TEST(ProcessList, WhichProcessesCountAndTheirThreads) {
    struct Case {
        std::uint32_t id;
        ProcessCheck check;
        bool counts;
    };
    const Case cases[] = {
        {0, ProcessCheck::otherFailure, true},     {4, ProcessCheck::running, true},
        {8, ProcessCheck::accessDenied, true},     {12, ProcessCheck::ended, false},
        {16, ProcessCheck::otherFailure, false},
    };
    for (const auto& c : cases) EXPECT_EQ(processCounts(c.id, c.check), c.counts) << c.id;

    // Idle, a protected one, one that ended, one that started after the thread snapshot.
    const std::uint32_t ids[] = {0, 4, 8, 12, 16};
    // Thread counts from a snapshot taken earlier: 16 has no entry, and 12's three threads are
    // left out because it ended.
    const std::unordered_map<std::uint32_t, std::int32_t> threads{{0, 2}, {4, 150}, {8, 7}, {12, 3}};
    std::vector<std::uint32_t> asked;
    // Four processes count (0, 4, 8, 16), and threads are 2 + 150 + 7 = 159. Process 16 counts but
    // adds no threads, and id 0 is never checked.
    const auto tally = tallyProcesses(ids, [&](std::uint32_t id) {
        asked.push_back(id);
        return id == 8 ? ProcessCheck::accessDenied : id == 12 ? ProcessCheck::ended : ProcessCheck::running;
    }, threads);
    EXPECT_EQ(tally.processes, 4);
    EXPECT_EQ(tally.threads, 2 + 150 + 7);
    EXPECT_EQ(asked, (std::vector<std::uint32_t>{4, 8, 12, 16})) << "the idle process cannot be opened";
}

// sumInterfaceCounters adds field by field: bytes sent 5,000 + 100, bytes received 9,000 + 100,
// packets sent 40 + 10, packets received 60 + 10.
TEST(NetworkCounters, OneFailedInterfaceFailsTheSum) {
    const Result<InterfaceCounters> loopback = InterfaceCounters{100, 100, 10, 10};
    const Result<InterfaceCounters> ethernet = InterfaceCounters{5000, 9000, 40, 60};
    const Result<InterfaceCounters> failed = std::unexpected("GetIfEntry2: The parameter is incorrect.");

    const Result<InterfaceCounters> both[] = {loopback, ethernet};
    const auto sum = sumInterfaceCounters(both);
    ASSERT_TRUE(sum);
    EXPECT_EQ(sum->bytesSent, 5100u);
    EXPECT_EQ(sum->bytesRecv, 9100u);
    EXPECT_EQ(sum->packetsSent, 50u);
    EXPECT_EQ(sum->packetsRecv, 70u);

    const Result<InterfaceCounters> withFailure[] = {loopback, failed, ethernet};
    // A single failed interface makes the whole sum that interface's error, even with good ones on
    // either side.
    EXPECT_EQ(sumInterfaceCounters(withFailure).error(), "GetIfEntry2: The parameter is incorrect.");

    // No interfaces give a success with every field at 0.
    const auto none = sumInterfaceCounters({});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->bytesSent + none->bytesRecv + none->packetsSent + none->packetsRecv, 0u);
}

// adapterGoneSinceListed is true only for file-not-found; every other code remains an error.
TEST(NetworkCounters, OnlyAnAdapterGoneSinceListedIsLeftOutOfTheScrape) {
    const std::pair<std::uint32_t, bool> cases[] = {
        {winerror::fileNotFound, true},      // unplugged, or a VPN disconnected, after the listing
        {winerror::invalidParameter, false}, // asked wrongly: a fault to show, not an adapter to hide
        {winerror::accessDenied, false},
        {winerror::notSupported, false},
    };
    for (const auto& [error, gone] : cases) EXPECT_EQ(adapterGoneSinceListed(error), gone) << error;
}

// A question whose answers the test sets, and which can be held until released.
struct Question {
    // Atomic because the late-question test asks from other threads.
    std::atomic<int> asked = 0;
    std::vector<Result<int>> answers; // the n-th question's answer; the last one repeats
    // Starts already released, so a question waits only when a test swaps in an unset future.
    std::shared_future<void> release = [] {
        std::promise<void> open;
        open.set_value();
        return open.get_future().share();
    }();

    // The second lambda decides whether an answer is kept; 0 is not.
    KeptAnswer<int> kept() {
        return KeptAnswer<int>(
            [this]() -> Result<int> {
                // The count is taken before waiting, so a question still held has already been
                // counted.
                const auto n = static_cast<std::size_t>(asked++);
                release.wait();
                // Clamped so that questions past the last answer repeat it.
                return answers[std::min(n, answers.size() - 1)];
            },
            [](const int& value) { return value != 0; });
    }
};

// A deadline 30 s ahead, long enough that a waiting get does not time out on a slow machine.
const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(30); };

// The first good answer, 7, is kept; the next two gets do not ask, and 9 is never seen.
TEST(KeptAnswer, FirstGoodAnswerIsKept) {
    Question question;
    question.answers = {7, 9};
    const auto facts = question.kept();
    // get takes a deadline and the message to fail with if the deadline passes first.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(facts.get(soon(), "late"), 7);
    EXPECT_EQ(question.asked, 1);
}

// The failure is not kept, and 0 is refused by the keep rule, so both are asked again; 8 is kept
// and the fourth get does not ask.
TEST(KeptAnswer, FailedOrUnkeptAnswerIsAskedAgain) {
    Question question;
    question.answers = {std::unexpected("Win32_Processor: no such class"), 0, 8};
    const auto facts = question.kept();
    EXPECT_EQ(facts.get(soon(), "late").error(), "Win32_Processor: no such class");
    EXPECT_EQ(facts.get(soon(), "late"), 0);
    EXPECT_EQ(facts.get(soon(), "late"), 8);
    EXPECT_EQ(facts.get(soon(), "late"), 8);
    EXPECT_EQ(question.asked, 3);
}

// Here the question is held until open is set.
TEST(KeptAnswer, LateQuestionIsSharedAndLeavesItsAnswer) {
    Question question;
    question.answers = {5};
    std::promise<void> open;
    question.release = open.get_future().share();
    const auto facts = question.kept();

    // A deadline that has already passed returns the given message while the question goes on
    // running.
    EXPECT_EQ(facts.get(std::chrono::steady_clock::now(), "context deadline exceeded").error(),
              "context deadline exceeded");
    // Callers meanwhile wait for the question in flight instead of asking their own.
    auto waiting = std::async(std::launch::async, [&] { return facts.get(soon(), "late"); });
    // Both callers join the question already in flight; neither starts a new one.
    auto alsoWaiting = std::async(std::launch::async, [&] { return facts.get(soon(), "late"); });
    // Releasing the held question lets its answer, 5, reach both waiters.
    open.set_value();
    EXPECT_EQ(waiting.get(), 5);
    EXPECT_EQ(alsoWaiting.get(), 5);
    // Even with a deadline of now, the kept 5 comes back without asking again, so asked stays at
    // 1.
    EXPECT_EQ(facts.get(std::chrono::steady_clock::now(), "late"), 5);
    EXPECT_EQ(question.asked, 1);
}

} // namespace
