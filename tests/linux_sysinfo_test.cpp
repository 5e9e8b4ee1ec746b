// The Linux system-information layer: its parsers on odd input, and whole fixture trees.
#include "counter_parsers.h"
#include "facility_state.h"
#include "proc_files.h"
#include "snapshot/history_sample.h"
#include "sysinfo/counters.h"
#include "support/fixtures.h"
#include "support/own_namespaces.h"
#include "support/temporary_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using testing_support::childCannotSetUp;
using testing_support::expectChildFoundNoFault;
using testing_support::fixtureSystem;
using testing_support::runInOwnNamespaces;

// The dashboard's figures come from the one parser of each table that the scrape uses too.
sysinfo::Result<sysinfo::CpuTimes> cpuTimes(std::string_view procStat) {
    const auto counters = sysinfo::parseKernelCounters(procStat);
    if (!counters) return std::unexpected(counters.error());
    return sysinfo::cpuTimesOf(*counters);
}

TEST(LinuxParsers, CpuTimesFromTheAggregateLine) {
    const auto times = cpuTimes("cpu  100 20 30 400 50 6 7 8 90 0\ncpu0 1 1 1 1\n");
    ASSERT_TRUE(times);
    EXPECT_DOUBLE_EQ(times->user, 1.2);    // user + nice
    EXPECT_DOUBLE_EQ(times->system, 0.51); // system + irq + softirq + steal
    EXPECT_DOUBLE_EQ(times->idle, 4.5);    // idle + iowait
    EXPECT_TRUE(cpuTimes("cpu  1 2 3 4\n")); // old kernels: four fields
    for (std::string_view bad : {"", "cpu0 1 2 3 4\n", "cpu  1 2 3\n", "cpu  1 2 x 4\n"})
        EXPECT_EQ(cpuTimes(bad).error(), "/proc/stat: no aggregate cpu line") << bad;
    EXPECT_EQ(cpuTimes("cpu  1 2 3 4\ncpu0 1 x 3 4\n").error(), "/proc/stat: malformed line cpu0");
}

TEST(LinuxParsers, RatedClockInModelName) {
    const std::pair<std::string_view, double> cases[] = {
        {"Intel(R) Core(TM) i7-10700 CPU @ 2.90GHz", 2900},
        {"Intel(R) Xeon(R) CPU @ 2.20GHz", 2200},
        {"Some CPU @ 800MHz", 800},
        {"AMD EPYC 7B13", 0},
        {"Broken @ fastGHz", 0},
    };
    for (const auto& [name, mhz] : cases) EXPECT_EQ(sysinfo::ratedClockInModelName(name), mhz) << name;
}

sysinfo::Result<sysinfo::MemoryStatus> memoryStatus(std::string_view meminfo) {
    const auto fields = sysinfo::parseMemoryFields(meminfo);
    if (!fields) return std::unexpected(fields.error());
    return sysinfo::memoryStatusOf(*fields);
}

TEST(LinuxParsers, MemInfoGivesBytesAndWholeLoad) {
    const auto memory = memoryStatus("MemTotal: 1000 kB\nMemFree: 1 kB\nMemAvailable: 333 kB\n");
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->total, 1024000u);
    EXPECT_EQ(memory->available, 340992u);
    EXPECT_EQ(memory->load, 67u);
    EXPECT_EQ(memoryStatus("MemTotal: 0 kB\nMemAvailable: 0 kB\n").error(), "/proc/meminfo: no MemTotal");
    EXPECT_EQ(memoryStatus("MemTotal: 10 kB\n").error(), "/proc/meminfo: no MemAvailable");
    EXPECT_EQ(memoryStatus("MemTotal: 10 kB\nMemAvailable: 20 kB\n")->available, 10240u); // never above the total
}

TEST(LinuxParsers, MountInfoFieldsAndEscapes) {
    const auto mounts = sysinfo::parseMountInfo(
        "36 35 98:0 /mnt\\0401 /mnt\\040two rw,noatime master:1 shared:2 - ext3 /dev/root rw\n"
        "garbage line\n"
        "37 35 98:0 / /x rw - ext4\n"
        "38 35 259:17 / /tab\\011here rw - xfs /dev/sdb1 rw\n");
    ASSERT_EQ(mounts.size(), 2u);
    EXPECT_EQ(mounts[0].mountpoint, "/mnt two");
    EXPECT_EQ(mounts[0].fstype, "ext3");
    EXPECT_EQ(mounts[0].source, "/dev/root");
    EXPECT_EQ(mounts[0].root, "/mnt 1");
    EXPECT_EQ(mounts[0].device, "98:0");
    EXPECT_EQ(mounts[1].mountpoint, "/tab\there");
    EXPECT_EQ(mounts[1].device, "259:17");
}

// One mountinfo line: device, root, mount point, type, source.
std::string mountLine(std::string_view device, std::string_view root, std::string_view mountpoint,
                      std::string_view fstype, std::string_view source) {
    return "1 1 " + std::string(device) + " " + std::string(root) + " " + std::string(mountpoint) + " rw - " +
           std::string(fstype) + " " + std::string(source) + " rw\n";
}

TEST(LinuxVolumes, ListingRuleKeepsWhatAUserCallsDrives) {
    const std::vector<std::string_view> blockTypes = {"ext4", "vfat", "btrfs", "squashfs", "erofs", "iso9660", "udf"};
    struct Case {
        std::string_view what;
        std::string mountinfo;
        std::vector<std::string> listed;
    };
    const auto root = mountLine("8:1", "/", "/", "ext4", "/dev/sda1");
    const Case cases[] = {
        {"images and the kernel's trees are not drives",
         root + mountLine("7:0", "/", "/snap/core22/1621", "squashfs", "/dev/loop0") +
             mountLine("7:1", "/", "/opt/app", "erofs", "/dev/loop1") +
             mountLine("7:2", "/", "/media/iso", "iso9660", "/dev/loop2") +
             mountLine("0:25", "/", "/run", "tmpfs", "tmpfs") + mountLine("0:5", "/", "/dev", "devtmpfs", "udev") +
             mountLine("0:26", "/", "/mnt/merged", "overlay", "overlay") +
             mountLine("0:27", "/", "/run/user/1000/doc", "fuse.portal", "portal"),
         {"/"}},
        {"a disc in a drive is a drive",
         root + mountLine("11:0", "/", "/media/cd", "iso9660", "/dev/sr0") +
             mountLine("11:1", "/", "/media/dvd", "udf", "/dev/sr1"),
         {"/", "/media/cd", "/media/dvd"}},
        {"storage without a block device of its own is listed",
         mountLine("0:21", "/", "/", "zfs", "rpool/ROOT/ubuntu") +
             mountLine("0:44", "/", "/home", "zfs", "rpool/home") +
             mountLine("0:45", "/", "/mnt/nas", "nfs4", "nas:/export") +
             mountLine("0:46", "/", "/mnt/box", "fuse.sshfs", "me@box:") +
             mountLine("0:47", "/", "/etc/pve", "fuse", "/dev/fuse"),
         {"/", "/home", "/mnt/nas", "/mnt/box"}},
        {"below other programs' mounts, though their own disk is one",
         root + mountLine("8:17", "/", "/var/lib/docker", "ext4", "/dev/sdb1") +
             mountLine("8:33", "/", "/var/lib/docker/volumes/x", "ext4", "/dev/sdc1") +
             mountLine("8:49", "/", "/var/lib/containers/storage/y", "ext4", "/dev/sdd1") +
             mountLine("8:65", "/", "/run/credentials/velkaro.service", "ext4", "/dev/sde1") +
             mountLine("8:81", "/", "/sys/fs/odd", "ext4", "/dev/sdf1"),
         {"/", "/var/lib/docker"}},
        {"in a container, the overlay root and a volume, not the runtime's files",
         mountLine("0:58", "/", "/", "overlay", "overlay") +
             mountLine("8:1", "/var/lib/docker/containers/3f/resolv.conf", "/etc/resolv.conf", "ext4", "/dev/sda1") +
             mountLine("8:1", "/var/lib/docker/containers/3f/hostname", "/etc/hostname", "ext4", "/dev/sda1") +
             mountLine("8:1", "/var/lib/docker/containers/3f/hosts", "/etc/hosts", "ext4", "/dev/sda1") +
             mountLine("8:1", "/srv/appdata", "/data", "ext4", "/dev/sda1"),
         {"/", "/data"}},
        {"one file system once: the whole of it, else the shortest path, in the kept mount's place",
         mountLine("8:2", "/home/alex/Projects", "/srv/projects", "ext4", "/dev/sda2") + root +
             mountLine("8:2", "/", "/home", "ext4", "/dev/sda2") +
             mountLine("8:1", "/tmp/private/tmp", "/tmp", "ext4", "/dev/sda1") +
             mountLine("0:34", "/@var", "/var", "btrfs", "/dev/nvme0n1p3") +
             mountLine("0:34", "/@log", "/var/log", "btrfs", "/dev/nvme0n1p3") +
             mountLine("0:34", "/@srv", "/srv", "btrfs", "/dev/nvme0n1p3"),
         {"/", "/home", "/var"}},
        {"a mount hidden by a later one on the same path is not shown",
         root + mountLine("8:2", "/", "/home", "ext4", "/dev/sda2") +
             mountLine("0:30", "/", "/home", "tmpfs", "tmpfs") +
             mountLine("8:3", "/", "/mnt", "ext4", "/dev/sda3") + mountLine("8:4", "/", "/mnt", "vfat", "/dev/sdb1"),
         {"/", "/mnt vfat"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> listed;
        for (const auto& drive : sysinfo::drivesAmong(sysinfo::splitMountInfo(c.mountinfo), blockTypes))
            listed.push_back(std::string(drive.mountpoint) +
                             (drive.mountpoint == "/mnt" ? " " + std::string(drive.fstype) : ""));
        EXPECT_EQ(listed, c.listed) << c.what;
    }
    // Without /proc/filesystems, a source under /dev still marks a block device.
    const auto mountinfo = root + mountLine("8:2", "/", "/data", "ext4", "/dev/sda2") +
                           mountLine("0:30", "/", "/tmp", "tmpfs", "tmpfs") +
                           mountLine("0:31", "/", "/srv", "nfs4", "nas:/srv");
    const auto fallback = sysinfo::drivesAmong(sysinfo::splitMountInfo(mountinfo), std::nullopt);
    ASSERT_EQ(fallback.size(), 3u);
    EXPECT_EQ(fallback[1].mountpoint, "/data");
    EXPECT_EQ(fallback[2].mountpoint, "/srv");
}

TEST(LinuxProcessors, RatedClockPrefersTheBaseClockOverBoost) {
    using sysinfo::ClockFile;
    struct Case {
        std::string_view modelName;
        std::map<ClockFile, std::uint64_t> files;
        double expected;
        std::vector<ClockFile> read; // no further than needed
    };
    const Case cases[] = {
        {"Intel(R) Core(TM) i7-10700 CPU @ 2.90GHz",
         {{ClockFile::baseFrequency, 2'904'000}, {ClockFile::maxFrequency, 4'800'000}},
         2904,
         {ClockFile::baseFrequency}},
        {"Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz",
         {{ClockFile::nominalFrequency, 2600}, {ClockFile::maxFrequency, 3'300'000}},
         2400,
         {ClockFile::baseFrequency}},
        {"AMD Ryzen 7 7840U w/ Radeon 780M Graphics",
         {{ClockFile::nominalFrequency, 3300}, {ClockFile::maxFrequency, 5'132'000}},
         3300,
         {ClockFile::baseFrequency, ClockFile::nominalFrequency}},
        {"AMD Ryzen 5 3600 6-Core Processor", // acpi-cpufreq: the highest P-state is the base clock
         {{ClockFile::baseFrequency, 0}, {ClockFile::nominalFrequency, 0}, {ClockFile::maxFrequency, 3'600'000}},
         3600,
         {ClockFile::baseFrequency, ClockFile::nominalFrequency, ClockFile::maxFrequency}},
        {"QEMU Virtual CPU version 2.5+",
         {},
         2096,
         {ClockFile::baseFrequency, ClockFile::nominalFrequency, ClockFile::maxFrequency}},
    };
    for (const auto& c : cases) {
        std::vector<ClockFile> read;
        const auto readFile = [&](ClockFile file) -> std::optional<std::uint64_t> {
            read.push_back(file);
            const auto found = c.files.find(file);
            if (found == c.files.end()) return std::nullopt;
            return found->second;
        };
        const double mhz = sysinfo::ratedClockMhz(c.modelName, 2095.874, readFile);
        EXPECT_EQ(mhz, c.expected) << c.modelName;
        EXPECT_EQ(read, c.read) << c.modelName;
    }
}

TEST(LinuxFiles, HeldTablesAreReadAfreshAndAFailedOpenIsTriedAgain) {
    const testing_support::TemporaryRoot root("held");
    const auto write = [&](const std::string& text) { root.write("proc/stat", text); };
    const sysinfo::System system{root.path().string()};

    EXPECT_EQ(sysinfo::readCpuTimes(system).error(), "open /proc/stat: no such file or directory");
    write("cpu  100 0 100 800 0 0 0 0 0 0\n");
    EXPECT_EQ(sysinfo::readCpuTimes(system)->idle, 8);
    // Rewritten in place, as the kernel renders its tables: the held file shows the new text,
    // also to a copy of the system, which shares it.
    write("cpu  100 0 100 1800 0 0 0 0 0 0\n" + std::string(10000, ' ') + "\n");
    EXPECT_EQ(sysinfo::readCpuTimes(system)->idle, 18);
    const auto copy = system;
    EXPECT_EQ(sysinfo::readCpuTimes(copy)->idle, 18);
    write("cpu  1 0 1 8 0 0 0 0 0 0\n");
    EXPECT_EQ(sysinfo::readCpuTimes(copy)->idle, 0.08);
}

TEST(LinuxFiles, OsReleaseIsKeptOnlyUntilRewrittenOrReplaced) {
    const testing_support::TemporaryRoot root("kept");
    const auto path = root.path() / "etc/os-release";
    const sysinfo::System system{root.path().string()};
    const auto prettyName = [&]() -> std::string {
        const auto release = sysinfo::readOsRelease(system);
        if (!release) return release.error();
        for (const auto& [key, value] : release->keys)
            if (key == "pretty_name") return value;
        return "";
    };
    EXPECT_EQ(prettyName(), "open /usr/lib/os-release: no such file or directory");
    root.write("usr/lib/os-release", "PRETTY_NAME=\"Vendor\"\n");
    EXPECT_EQ(prettyName(), "Vendor");
    root.write("etc/os-release", "PRETTY_NAME=\"First\"\n");
    EXPECT_EQ(prettyName(), "First");
    root.write("etc/os-release", "PRETTY_NAME=\"Rewritten\"\n"); // in place
    EXPECT_EQ(prettyName(), "Rewritten");
    root.write("etc/new", "PRETTY_NAME=\"Upgraded\"\n"); // as a package upgrade replaces it
    std::filesystem::rename(root.path() / "etc/new", path);
    EXPECT_EQ(prettyName(), "Upgraded");
    std::filesystem::remove(path);
    EXPECT_EQ(prettyName(), "Vendor");
}

// On the live kernel: the mount table read "if changed" gives nothing only while the kernel marks
// no change, so a mount and an unmount show at once. Run in a child with a mount namespace of its
// own, which needs root.
TEST(LinuxFiles, MountTableShowsEveryMountAndUnmountAtOnce) {
    const testing_support::TemporaryRoot mountPoint("mount");
    const auto& folder = mountPoint.path();
    const auto exit = runInOwnNamespaces(CLONE_NEWNS, [&] {
        const sysinfo::System system;
        enum Shown { failed, unchanged, without, with };
        const auto read = [&] {
            const auto table = sysinfo::readSystemFileIfChanged(system, "/proc/self/mountinfo");
            if (!table) return failed;
            if (!*table) return unchanged;
            return (*table)->find(" " + folder.string() + " ") != std::string::npos ? with : without;
        };
        int faults = 0;
        if (read() != without) faults |= 1;
        if (read() != unchanged) faults |= 2;
        if (::mount("velkaro-test", folder.c_str(), "tmpfs", 0, nullptr) != 0) return childCannotSetUp;
        if (read() != with || read() != unchanged) faults |= 4;
        if (::umount(folder.c_str()) != 0) return childCannotSetUp;
        if (read() != without) faults |= 8;
        return faults;
    });
    expectChildFoundNoFault(exit, "needs root for a mount namespace of its own",
                            "1: first reading wrong, 2: unchanged table read again, 4: mount not shown, "
                            "8: unmount not shown");
}

// The history reads only the tables its points are made of; on every machine people run, that
// narrower reading gives the same point as a scrape's full one.
TEST(LinuxCounters, ActivityReadingGivesTheHistoryWhatAFullReadingDoes) {
    const auto wall = std::chrono::system_clock::time_point(std::chrono::seconds(1'797'408'000));
    const auto pointOf = [&](const sysinfo::System& system, sysinfo::CounterScope scope) {
        auto before = sysinfo::readCounters(system, scope), after = sysinfo::readCounters(system, scope);
        after.taken = before.taken + std::chrono::seconds(3);
        return snapshot::historySampleOf({before, after, nullptr, nullptr, std::nullopt, wall}).values;
    };
    for (const std::string_view name : testing_support::fixtureMachines) {
        const auto system = testing_support::machineSystem(std::string(name));
        const auto activity = pointOf(system, sysinfo::CounterScope::activity);
        const auto full = pointOf(system, sysinfo::CounterScope::scrape);
        ASSERT_EQ(activity.size(), full.size()) << name;
        EXPECT_GT(activity.size(), 6U) << name << ": a point of processors, memory, load, disks and traffic";
        for (std::size_t i = 0; i < full.size(); ++i) {
            EXPECT_EQ(activity[i].name, full[i].name) << name;
            EXPECT_EQ(activity[i].value, full[i].value) << name << " " << full[i].name;
        }
        EXPECT_FALSE(sysinfo::readCounters(system, sysinfo::CounterScope::activity).processes.value) << name;
    }
}

// On the live kernel: the descriptors the process holds, whether the kernel gives their number or
// they are listed, without the one the listing itself is read through.
TEST(LinuxFiles, OpenDescriptorsAreThoseTheProcessHolds) {
    const sysinfo::System system;
    (void)sysinfo::readCounters(system); // opens the tables it holds from then on
    std::vector<int> extra;
    for (int i = 0; i < 5; ++i) extra.push_back(::dup(0));
    std::size_t listed = 0; // the iterator's own descriptor among them
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++listed;
    const auto self = sysinfo::readCounters(system).self;
    for (const int fd : extra) ::close(fd);
    ASSERT_TRUE(self.has(sysinfo::SelfFigure::openFds));
    EXPECT_EQ(self[sysinfo::SelfFigure::openFds], static_cast<double>(listed - 1));
}

// The descriptor limit is the one the kernel prints for the process, asked without its text.
TEST(LinuxFiles, DescriptorLimitIsTheOneTheKernelPrints) {
    std::ifstream file("/proc/self/limits");
    const std::string limits{std::istreambuf_iterator<char>(file), {}};
    const auto printed = sysinfo::parseOpenFilesLimit(limits);
    ASSERT_TRUE(printed);
    const auto self = sysinfo::readCounters(sysinfo::System{}).self;
    ASSERT_TRUE(self.has(sysinfo::SelfFigure::maxFds));
    EXPECT_EQ(self[sysinfo::SelfFigure::maxFds], *printed);
}

// On the live kernel: the tables read in one go end where a plain read to the end does.
TEST(LinuxFiles, TablesReadInOneGoAreWhole) {
    const sysinfo::System system;
    for (const std::string path : {"/proc/filesystems", "/proc/sys/kernel/hostname", "/proc/sys/kernel/osrelease"}) {
        std::ifstream plain(path, std::ios::binary);
        const std::string expected{std::istreambuf_iterator<char>(plain), {}};
        const auto read = sysinfo::readSystemFile(system, path);
        ASSERT_TRUE(read) << path;
        EXPECT_EQ(*read, expected) << path;
        EXPECT_EQ(*sysinfo::readSystemFile(system, path), expected) << path << ", read again";
    }
}

// On the live kernel: the tables read a page at a time end where a plain read does, also
// past a page: run in a child with a network namespace of its own and a page's worth of links in it
// (about 250 bytes a pair) and of UDP sockets of both families (a line of 128 bytes and more each),
// which needs root. Their figures move between two reads, so each line is compared by its name.
TEST(LinuxFiles, TablesPastAPageAreWhole) {
    const auto names = [](const std::string& table, std::size_t column) {
        std::vector<std::string> named;
        sysinfo::forEachLine(table, [&](std::string_view line) {
            const auto fields = sysinfo::splitFields(line);
            named.emplace_back(fields.size() > column ? fields[column] : "");
        });
        return named;
    };
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::string addPairs = "for i in $(seq " + std::to_string(page / 200) +
                                 "); do ip link add a$i type veth peer name b$i || exit 1; done >/dev/null 2>&1";
    const auto exit = runInOwnNamespaces(CLONE_NEWNET, [&] {
        if (std::system(addPairs.c_str()) != 0) return childCannotSetUp;
        std::vector<sysinfo::FileDescriptor> sockets;
        for (std::size_t i = 0; i < 2 * page / 128; ++i) {
            for (const int family : {AF_INET, AF_INET6}) {
                sockets.emplace_back(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
                sockaddr_storage any{};
                any.ss_family = static_cast<sa_family_t>(family); // any address, any port
                const socklen_t size = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
                if (!sockets.back() || ::bind(sockets.back().get(), reinterpret_cast<sockaddr*>(&any), size) != 0)
                    return childCannotSetUp;
            }
        }
        const sysinfo::System system;
        const std::pair<std::string, std::size_t> tables[] = {{"/proc/vmstat", 0},   {"/proc/diskstats", 2},
                                                              {"/proc/net/dev", 0},  {"/proc/net/udp", 1},
                                                              {"/proc/net/udp6", 1}};
        int faults = 0;
        for (std::size_t i = 0; i < std::size(tables); ++i) {
            const auto& [path, column] = tables[i];
            std::ifstream plain(path, std::ios::binary);
            const std::string expected{std::istreambuf_iterator<char>(plain), {}};
            if (path.starts_with("/proc/net/") && expected.size() <= page) faults |= 64; // not past a page after all
            for (int reading = 0; reading < 2; ++reading) {
                const auto read = sysinfo::readSystemFile(system, path);
                if (!read || names(*read, column) != names(expected, column)) faults |= 1 << i;
            }
        }
        return faults;
    });
    expectChildFoundNoFault(exit, "needs root and iproute2 for a network namespace with links",
                            "1: vmstat, 2: diskstats, 4: net/dev, 8: net/udp, 16: net/udp6 cut short, "
                            "64: a table within a page");
}

TEST(LinuxProcesses, LinkCountHoldsTheProcessesOnlyWhereAListingAgrees) {
    struct Case {
        std::uint64_t before, after, processes, folders;
        std::optional<std::uint64_t> base;
    };
    const Case cases[] = {
        {79, 79, 68, 9, 11},           // 2 + 9 folders + 68 processes
        {80, 79, 68, 9, std::nullopt}, // a process ended during the listing
        {79, 79, 69, 9, std::nullopt}, // one came and another went: the listing saw both
        {79, 79, 68, 0, std::nullopt}, // subset=pid hides the folders the count holds
        {79, 79, 3, 9, std::nullopt},  // hidepid, or another namespace's processes in the count
    };
    for (const auto& c : cases)
        EXPECT_EQ(sysinfo::procLinkBase(c.before, c.after, c.processes, c.folders), c.base) << c.before << " " << c.processes;
}

std::int64_t listedProcesses(const std::filesystem::path& proc) {
    std::int64_t processes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(proc)) {
        const auto name = entry.path().filename().string();
        if (std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) ++processes;
    }
    return processes;
}

// The processes the kernel has forked since boot (threads too), from /proc/stat.
std::string forksSoFar() {
    std::ifstream stat("/proc/stat");
    for (std::string line; std::getline(stat, line);)
        if (line.starts_with("processes ")) return line;
    return {};
}

bool inInitialPidNamespace() { return std::filesystem::read_symlink("/proc/self/ns/pid") == "pid:[4026531836]"; }

// The count of processes in the system's /proc, asked twice (the first lists, the second may take
// the kernel's count) and compared with a listing of its own; 0 when they agree, 1 when not, 2
// when processes kept coming and going. An attempt counts only when nothing forked and nothing
// ended meanwhile (other tests run beside this one), which the fork count and the listing show.
int processCountFaults(bool expectKernelCount) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        const sysinfo::System system;
        const auto forks = forksSoFar();
        const auto before = listedProcesses("/proc");
        const auto listed = sysinfo::countProcessesAndThreads(system);
        const bool confirmed = sysinfo::facilityState<sysinfo::ProcLinkBase>(system).links.has_value();
        const auto counted = sysinfo::countProcessesAndThreads(system);
        if (before != listedProcesses("/proc") || forks != forksSoFar()) continue;
        if (!listed || !counted || confirmed != expectKernelCount) return 1;
        return listed->processes == before && counted->processes == before ? 0 : 1;
    }
    return 2;
}

// On the live kernel, in the initial PID namespace: the processes are the kernel's own count once
// a listing has confirmed what else /proc's link count holds.
TEST(LinuxProcesses, KernelCountEqualsTheListing) {
    if (!inInitialPidNamespace()) GTEST_SKIP() << "not in the initial PID namespace";
    const int faults = processCountFaults(true);
    if (faults == 2) GTEST_SKIP() << "processes kept coming and going";
    EXPECT_EQ(faults, 0);
}

// A /proc that hides other users' processes (hidepid) still counts them in its link count: for a
// user who sees only their own, it is listed. Run in a child with a mount namespace of its own,
// which needs root, as an unprivileged user.
TEST(LinuxProcesses, ProcHidingProcessesIsListed) {
    if (!inInitialPidNamespace()) GTEST_SKIP() << "not in the initial PID namespace";
    const auto exit = runInOwnNamespaces(CLONE_NEWNS, [] {
        constexpr uid_t nobody = 65534;
        if (::mount("proc", "/proc", "proc", 0, "hidepid=invisible") != 0 || ::setgid(nobody) != 0 ||
            ::setuid(nobody) != 0)
            return childCannotSetUp;
        return processCountFaults(false);
    });
    if (exit == 2) GTEST_SKIP() << "processes kept coming and going";
    expectChildFoundNoFault(exit, "needs root for a mount namespace of its own");
}

TEST(LinuxParsers, OsReleaseName) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Single'\n", "Single"},
        {"PRETTY_NAME=Bare\n", "Bare"},
        {"PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
        {"NAME=x\n", "Linux"},
        {"PRETTY_NAME=\"\"\n", "Linux"},
    };
    for (const auto& [text, name] : cases) EXPECT_EQ(sysinfo::platformNameOf(sysinfo::parseOsRelease(text)), name);
}

TEST(LinuxParsers, UptimeAndStat) {
    EXPECT_EQ(*sysinfo::parseUptime("59.999 1.0\n"), 59u);
    EXPECT_FALSE(sysinfo::parseUptime(""));
    EXPECT_FALSE(sysinfo::parseUptime("nan 1\n"));
    EXPECT_FALSE(sysinfo::parseUptime("6e+23 1\n")); // found by fuzzing: beyond 64 bits
    EXPECT_FALSE(sysinfo::parseUptime("inf 1\n"));
    EXPECT_EQ(*sysinfo::parseStatThreads("42 (a) b) c) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 9 0 1\n"), 9);
    EXPECT_FALSE(sysinfo::parseStatThreads("42 (short) S 1 2\n"));
    EXPECT_FALSE(sysinfo::parseStatThreads("no name at all"));
}

sysinfo::Result<sysinfo::InterfaceCounters> interfaceTotals(std::string_view netdev) {
    const auto interfaces = sysinfo::parseNetDevTraffic(netdev);
    if (!interfaces) return std::unexpected(interfaces.error());
    return sysinfo::interfaceTotalsOf(*interfaces);
}

TEST(LinuxParsers, NetDevSumsUnicastAndRejectsGarbledCounters) {
    const auto sum = interfaceTotals("h1\nh2\n  lo:10 2 0 0 0 0 0 0 10 2 0 0 0 0 0 0\n"
                                     "eth0: 100 9 0 0 0 0 0 4 50 5 0 0 0 0 0 0\n");
    ASSERT_TRUE(sum);
    EXPECT_EQ(sum->bytesRecv, 110u);
    EXPECT_EQ(sum->packetsRecv, 7u); // multicast taken out
    EXPECT_EQ(sum->bytesSent, 60u);
    EXPECT_EQ(sum->packetsSent, 7u);
    EXPECT_EQ(interfaceTotals("h1\nh2\n eth1: 1 2 3\n").error(), "/proc/net/dev: malformed counters of interface eth1");
    EXPECT_EQ(interfaceTotals("h1\nh2\n")->bytesRecv, 0u); // no interface at all
}

TEST(LinuxParsers, SockStatCountsInUseAndTimeWait) {
    const auto sockets = [](std::string_view sockstat) {
        std::vector<sysinfo::NamedFigure> figures;
        sysinfo::parseSockStatFigures(sockstat, 4096, figures);
        return sysinfo::socketsIn(figures);
    };
    EXPECT_EQ(sockets("sockets: used 9\nTCP: inuse 3 orphan 1 tw 2 alloc 5 mem 1\nUDP: inuse 4 mem 0\n"
                      "UDPLITE: inuse 7\nRAW: inuse 1\n"),
              9);
    EXPECT_EQ(sockets("TCP6: inuse 1\nUDP6: inuse 2\n"), 3);
    EXPECT_EQ(sockets("TCP: inuse x\n"), 0);
}

TEST(LinuxParsers, DiskStatsGiveTheDashboardWholeSecondsAndBytes) {
    const auto disks = sysinfo::parseDiskStatsFigures("   8       0 sda 10 1 8 2999 20 2 16 3000 0 5 6\n"
                                                     " 259 0 nvme0n1 18446744073709551615 0 18446744073709551615 0 0 0 0 0 0 0 0\n");
    ASSERT_EQ(disks.size(), 2u);
    const auto sda = sysinfo::diskCountersOf(disks[0]);
    EXPECT_EQ(sda.readCount, 10u);
    EXPECT_EQ(sda.writeCount, 20u);
    EXPECT_EQ(sda.readBytes, 4096u);
    EXPECT_EQ(sda.writeBytes, 8192u);
    EXPECT_EQ(sda.readSeconds, 2u); // 2,999 ms, truncated
    EXPECT_EQ(sda.writeSeconds, 3u);
    const auto huge = sysinfo::diskCountersOf(disks[1]); // beyond 64 bits: held at the largest count
    EXPECT_EQ(huge.readBytes, UINT64_MAX);
}

TEST(LinuxFixture, NormalMachine) {
    const auto system = fixtureSystem("linux/normal");
    const auto descriptors = sysinfo::processorDescriptors(system);
    ASSERT_TRUE(descriptors);
    ASSERT_EQ(descriptors->size(), 2u); // two packages
    EXPECT_EQ((*descriptors)[0].logicalProcessors, 2);
    EXPECT_EQ((*descriptors)[0].maxClockMhz, 2400); // the rated clock, not cpuinfo_max_freq's 3300 boost
    EXPECT_EQ((*descriptors)[1].maxClockMhz, 2400);

    const auto host = sysinfo::hostFacts(system);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->platform, "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(host->platformVersion, "6.1.0-18-amd64");
    EXPECT_EQ(host->uptime, 350735u);

    const auto tally = sysinfo::countProcessesAndThreads(system);
    ASSERT_TRUE(tally);
    EXPECT_EQ(tally->processes, 3);
    EXPECT_EQ(tally->threads, 115); // the kernel's own total in the initial namespace

    EXPECT_EQ(sysinfo::countSockets(system), 44);

    const auto listing = sysinfo::listPartitions(system);
    EXPECT_FALSE(listing.error);
    std::vector<std::string> mountpoints;
    for (const auto& entry : listing.entries) mountpoints.push_back(entry.mountpoint);
    EXPECT_EQ(mountpoints, (std::vector<std::string>{"/", "/boot/efi", "/home/my files", "/mnt/nas", "/mnt/gone",
                                                     "/srv/<img src=x onerror=alert(1)>&"}));
    EXPECT_EQ(listing.entries[3].device, "nas.local:/export");
}

// The file system types are kept while the mount table stands; a fixture's table is read anew each
// time, and its types with it.
TEST(LinuxFixture, FileSystemTypesAreReadAgainWithTheMountTable) {
    const testing_support::TemporaryRoot root("types");
    root.write("proc/self/mountinfo", "30 1 8:17 / /data rw,relatime - ext4 /dev/sdb1 rw\n");
    root.write("proc/filesystems", "\text4\n");
    const sysinfo::System system{root.path().string(), testing_support::fakeSizes({})};
    EXPECT_EQ(sysinfo::listPartitions(system).entries.size(), 1u);
    root.write("proc/filesystems", "nodev\text4\n");
    EXPECT_EQ(sysinfo::listPartitions(system).entries.size(), 0u) << "types kept past a new mount table";
}

TEST(LinuxFixture, HostFactsNeedNoMachineId) {
    // Missing in most container images, "uninitialized" on first boot, garbled here.
    for (const auto* tree : {"linux/docker-container", "linux/broken"}) {
        const auto host = sysinfo::hostFacts(fixtureSystem(tree));
        ASSERT_TRUE(host) << tree << ": " << host.error();
        EXPECT_NE(host->platformVersion, "") << tree;
    }
}

TEST(LinuxFixture, ContainerNamespaceSumsThreadsPerProcess) {
    const auto tally = sysinfo::countProcessesAndThreads(fixtureSystem("linux/container"));
    ASSERT_TRUE(tally);
    EXPECT_EQ(tally->processes, 3); // the one that ended while being read still counts
    EXPECT_EQ(tally->threads, 7);
}

TEST(LinuxFixture, DiskCountersKeepOnlyFixedWholeDisks) {
    const auto disks = sysinfo::diskCounters(fixtureSystem("linux/normal"));
    ASSERT_TRUE(disks);
    ASSERT_EQ(disks->size(), 2u); // sda and nvme0n1
    EXPECT_EQ((*disks)[0].readBytes, 3000000u * 512);
    EXPECT_EQ((*disks)[0].readSeconds, 9u); // 9999 ms, truncated
    EXPECT_EQ((*disks)[0].writeSeconds, 25u);
}

// What each device is stays known between readings; a disk plugged in later is looked at at once.
TEST(LinuxFixture, DiskPluggedInLaterCountsAtOnce) {
    const testing_support::TemporaryRoot root("disks");
    const auto device = [&](const std::string& name, const std::string& removable) {
        root.makeFolder("sys/block/" + name + "/slaves");
        root.write("sys/block/" + name + "/removable", removable + "\n");
    };
    const auto line = [](const char* name) { return "   8       0 " + std::string(name) + " 1 0 8 1 1 0 8 1 0 2 2\n"; };
    device("sda", "0");
    root.write("proc/diskstats", line("sda"));
    const sysinfo::System system{root.path().string()};
    EXPECT_EQ(sysinfo::diskCounters(system)->size(), 1u);
    device("sdb", "0");
    device("sdc", "1"); // a stick
    root.write("proc/diskstats", line("sda") + line("sdb") + line("sdc"));
    EXPECT_EQ(sysinfo::diskCounters(system)->size(), 2u);
}

TEST(LinuxFixture, MissingFilesNameThePath) {
    const sysinfo::System nowhere{testing_support::fixturePath("linux/absent"), testing_support::fakeSizes({})};
    EXPECT_EQ(sysinfo::readCpuTimes(nowhere).error(), "open /proc/stat: no such file or directory");
    EXPECT_EQ(sysinfo::countProcessesAndThreads(nowhere).error(), "could not get Processes no such file or directory");
    EXPECT_EQ(sysinfo::listPartitions(nowhere).error, "open /proc/self/mountinfo: no such file or directory");
    EXPECT_EQ(sysinfo::countSockets(nowhere), 0);
}

} // namespace
