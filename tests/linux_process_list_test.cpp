// The Linux process listing: its parsers over odd stat lines, and the reader over a workstation's
// /proc (a kernel thread, a name with blanks and parentheses, a zombie, another account's process
// whose io is refused, one gone between the listing and its files, a malformed line), then two
// listings of one tree in which a pid is reused and a process ends.
#include "process_files.h"
#include "snapshot/history_sample.h"
#include "snapshot/process_rates.h"
#include "support/fixtures.h"
#include "support/temporary_root.h"
#include "sysinfo/process_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <poll.h>
#include <time.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using testing_support::fixturePath;

TEST(LinuxProcessParsers, StatNameRunsToTheLastParenthesis) {
    struct Case {
        const char* line;
        std::string name;
        char state;
        bool kernelThread;
    };
    const Case cases[] = {
        {"1 (systemd) S 0 1 1 0 -1 4194560 0 0 0 0 150 250 0 0 20 0 1 0 12 0 3000", "systemd", 'S', false},
        {"9 (a b) (c)) R 1 1 1 0 -1 0 0 0 0 0 1 2 0 0 20 0 4 0 77 0 5", "a b) (c)", 'R', false},
        {"2 (kthreadd) S 0 0 0 0 -1 2129984 0 0 0 0 3 7 0 0 20 0 1 0 12 0 0", "kthreadd", 'S', true},
        {"4 () Z 1 0 0 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5 0 0\n", "", 'Z', false},
    };
    for (const auto& c : cases) {
        const auto stat = sysinfo::parseProcessStat(c.line);
        ASSERT_TRUE(stat) << c.line << ": " << stat.error();
        EXPECT_EQ(stat->name, c.name) << c.line;
        EXPECT_EQ(stat->state, c.state) << c.line;
        EXPECT_EQ(stat->kernelThread, c.kernelThread) << c.line;
    }
    const auto odd = sysinfo::parseProcessStat(cases[1].line);
    EXPECT_EQ(odd->parentPid, 1u);
    EXPECT_EQ(odd->userTicks, 1u);
    EXPECT_EQ(odd->systemTicks, 2u);
    EXPECT_EQ(odd->threads, 4);
    EXPECT_EQ(odd->startTicks, 77u);
    EXPECT_EQ(odd->residentPages, 5u);

    for (const char* broken : {"", "1 systemd S 0", "1 (x) S 0 1 1 0 -1 0 0 0 0 0 1 2 0 0 20 0 1 0 12 0",
                               "1 (x) S 0 1 1 0 -1 0 0 0 0 0 -1 2 0 0 20 0 1 0 12 0 3", "1 (x)"})
        EXPECT_FALSE(sysinfo::parseProcessStat(broken)) << broken;
}

TEST(LinuxProcessParsers, IoAndCommandLine) {
    const auto io = sysinfo::parseProcessIo("rchar: 1\nwchar: 2\nread_bytes: 4096\nwrite_bytes: 8192\n");
    ASSERT_TRUE(io);
    EXPECT_EQ(io->readBytes, 4096u);
    EXPECT_EQ(io->writeBytes, 8192u);
    EXPECT_FALSE(sysinfo::parseProcessIo("rchar: 1\nwchar: 2\n"));

    using namespace std::string_view_literals;
    EXPECT_EQ(sysinfo::commandLineOf("vim\0a b.txt\0"sv), "vim a b.txt");
    EXPECT_EQ(sysinfo::commandLineOf("postgres: checkpointer "sv), "postgres: checkpointer "); // rewritten in place
    EXPECT_EQ(sysinfo::commandLineOf(""sv), std::nullopt);
    EXPECT_EQ(sysinfo::commandLineOf("\0\0"sv), std::nullopt);
}

const sysinfo::ProcessEntry* find(const sysinfo::ProcessListing& listing, std::uint32_t pid) {
    for (const auto& entry : listing.processes)
        if (entry.pid == pid) return &entry;
    return nullptr;
}

TEST(LinuxProcessList, WorkstationTree) {
    const sysinfo::System system{fixturePath("linux/workstation")};
    const auto listing = sysinfo::listProcesses(system);
    ASSERT_TRUE(listing) << listing.error();
    std::vector<std::uint32_t> pids;
    for (const auto& entry : listing->processes) pids.push_back(entry.pid);
    // 700 ended before its files were read, 800's stat line is cut short: neither is listed.
    EXPECT_EQ(pids, (std::vector<std::uint32_t>{1, 2, 300, 400, 500}));
    EXPECT_EQ(listing->processors, 2u);
    EXPECT_EQ(listing->memoryTotal, 8'000'000ULL * 1024);
    ASSERT_TRUE(listing->machineTimes);
    EXPECT_DOUBLE_EQ(listing->machineTimes->idle, 150);

    struct stat owner {};
    ASSERT_EQ(::stat(fixturePath("linux/workstation/proc/1/stat").c_str(), &owner), 0);
    const auto& init = *find(*listing, 1);
    EXPECT_EQ(init.name, "systemd");
    EXPECT_EQ(init.parentPid, 0u);
    EXPECT_EQ(init.userId, std::to_string(owner.st_uid)); // the owner of the process's files
    EXPECT_TRUE(init.user && !init.user->empty());
    EXPECT_DOUBLE_EQ(*init.cpuSeconds, 4);
    EXPECT_EQ(init.memoryBytes, 3000u * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(init.readBytes, 40960u);
    EXPECT_EQ(init.writeBytes, 81920u);
    EXPECT_EQ(init.threads, 1);
    EXPECT_DOUBLE_EQ(*init.startTime, 1'700'000'000.12);
    EXPECT_EQ(init.startStamp, 12u);
    EXPECT_EQ(sysinfo::readCommandLine(system, 1, 12), "/sbin/init splash");
    EXPECT_EQ(sysinfo::readCommandLine(system, 1, 13), std::nullopt); // another process under the same pid

    const auto& kthreadd = *find(*listing, 2);
    EXPECT_EQ(kthreadd.name, "[kthreadd]");
    EXPECT_EQ(sysinfo::readCommandLine(system, 2, kthreadd.startStamp), "[kthreadd]");

    const auto& tmux = *find(*listing, 300);
    EXPECT_EQ(tmux.name, "tmux: srv) (1");
    EXPECT_EQ(sysinfo::readCommandLine(system, 300, tmux.startStamp), "tmux new-session -s a b");
    EXPECT_EQ(tmux.threads, 3);

    const auto& zombie = *find(*listing, 400);
    EXPECT_EQ(zombie.name, "defunct job");
    EXPECT_EQ(zombie.parentPid, 300u);
    EXPECT_EQ(zombie.memoryBytes, 0u);
    EXPECT_EQ(sysinfo::readCommandLine(system, 400, zombie.startStamp), std::nullopt);
    EXPECT_DOUBLE_EQ(*zombie.cpuSeconds, 0.3);

    const auto& postgres = *find(*listing, 500);
    EXPECT_EQ(postgres.readBytes, std::nullopt); // io refused
    EXPECT_EQ(postgres.writeBytes, std::nullopt);
    EXPECT_DOUBLE_EQ(*postgres.cpuSeconds, 15);
    EXPECT_EQ(sysinfo::readCommandLine(system, 500, postgres.startStamp), "postgres: checkpointer ");
    EXPECT_EQ(sysinfo::readCommandLine(system, 700, 0), std::nullopt); // ended

    EXPECT_FALSE(sysinfo::listProcesses(sysinfo::System{fixturePath("linux/no-such-machine")}));
}

std::string statLine(std::uint32_t pid, std::string_view name, std::uint64_t userTicks, std::uint64_t start) {
    return std::to_string(pid) + " (" + std::string(name) + ") S 1 1 1 0 -1 4194560 0 0 0 0 " +
           std::to_string(userTicks) + " 0 0 0 20 0 1 0 " + std::to_string(start) + " 1000 10\n";
}

// The history's tick hands the listing the reading it just took: the machine's side comes from it,
// not from the tables read again, and a reading that lacks it is made good from the tables.
TEST(LinuxProcessList, TheMachinesSideComesFromTheCallersReading) {
    const sysinfo::System system{fixturePath("linux/workstation")};
    const auto own = sysinfo::listProcesses(system);
    ASSERT_TRUE(own) << own.error();
    auto reading = sysinfo::readCounters(system, sysinfo::CounterScope::activity);
    const auto same = sysinfo::listProcesses(system, reading);
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(same->processors, own->processors);
    EXPECT_EQ(same->memoryTotal, own->memoryTotal);
    ASSERT_TRUE(same->machineTimes && own->machineTimes);
    EXPECT_DOUBLE_EQ(same->machineTimes->idle, own->machineTimes->idle);
    EXPECT_EQ(find(*same, 1)->startTime, find(*own, 1)->startTime);

    // A reading other than the tables: the listing follows it.
    auto& counters = **reading.kernel.value;
    counters.processors.push_back(counters.processors.back());
    counters.figures.set(sysinfo::KernelFigure::bootTime, counters.figures[sysinfo::KernelFigure::bootTime] + 100);
    for (auto& field : **reading.memory.value)
        if (field.name == "MemTotal") field.value *= 2;
    const auto followed = sysinfo::listProcesses(system, reading);
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_EQ(followed->processors, own->processors + 1);
    EXPECT_EQ(followed->memoryTotal, *own->memoryTotal * 2);
    EXPECT_DOUBLE_EQ(*find(*followed, 1)->startTime, *find(*own, 1)->startTime + 100);

    reading.kernel.value.reset(); // not read: the tables are
    const auto madeGood = sysinfo::listProcesses(system, reading);
    ASSERT_TRUE(madeGood) << madeGood.error();
    EXPECT_EQ(madeGood->processors, own->processors);
    EXPECT_EQ(madeGood->memoryTotal, own->memoryTotal);
}

TEST(LinuxProcessList, AReusedPidIsANewProcessAndAnEndedOneIsGone) {
    testing_support::TemporaryRoot root("process-reuse");
    root.write("proc/stat", "cpu  100 0 0 100 0 0 0 0 0 0\ncpu0 100 0 0 100 0 0 0 0 0 0\nbtime 1700000000\n");
    root.write("proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 500 kB\n");
    root.write("proc/10/stat", statLine(10, "old", 5000, 100));
    root.write("proc/20/stat", statLine(20, "ends", 100, 150));
    const sysinfo::System system{root.path().string()};
    const auto first = sysinfo::listProcesses(system);
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->processes.size(), 2u);

    root.write("proc/10/stat", statLine(10, "new", 30, 900)); // pid 10 ended and was given to another
    std::filesystem::remove_all(root.path() / "proc/20");
    auto second = sysinfo::listProcesses(system);
    ASSERT_TRUE(second) << second.error();
    ASSERT_EQ(second->processes.size(), 1u);
    second->taken = first->taken + std::chrono::seconds(1);
    second->processes[0].readAt = second->taken;
    const auto rates = snapshot::processRatesBetween(snapshot::baselineOf(*first), *second);
    // Its own 0.3 s in the interval, not 50 → 0.3 s read as a counter gone back.
    ASSERT_EQ(rates.processes.size(), 1u);
    EXPECT_NEAR(*rates.processes[0].cpuPercent, 30, 1e-9);
}

} // namespace

namespace {

TEST(LinuxProcessWalk, WhichProcessesAreReadWhole) {
    const sysinfo::LastReading alone{77, true, 5'000'000}, threaded{77, false, 5'000'000}, untold{77, true, std::nullopt};
    struct Case {
        const char* what;
        const sysinfo::LastReading* last;
        std::uint64_t inode;
        std::uint32_t pid;
        std::uint64_t walk;
        bool whole;
    };
    const Case cases[] = {
        {"never read", nullptr, 77, 100, 1, true},
        {"one thread, its run time known: asked first", &alone, 77, 101, 1, false},
        {"several threads: any of them may have run", &threaded, 77, 101, 1, true},
        {"no run time known (no scheduler statistics, or refused)", &untold, 77, 101, 1, true},
        {"its folder made anew: the pid reused", &alone, 78, 101, 1, true},
        {"its turn", &alone, 77, 101, 19, true},
        {"its turn again 60 walks later", &alone, 77, 101, 79, true},
        {"not yet", &alone, 77, 101, 78, false},
    };
    for (const auto& c : cases) EXPECT_EQ(sysinfo::readsWhole(c.last, c.inode, c.pid, c.walk), c.whole) << c.what;
    // Every process comes up once in 60 walks.
    for (std::uint32_t pid = 1; pid < 50; ++pid) {
        int turns = 0;
        for (std::uint64_t walk = 1; walk <= sysinfo::rereadEvery; ++walk) turns += sysinfo::readsWhole(&alone, 77, pid, walk);
        EXPECT_EQ(turns, 1) << pid;
    }
}

TEST(LinuxProcessWalk, RanSinceItsLastReadingIsTheRunTimeMoving) {
    using sysinfo::ranSince;
    EXPECT_FALSE(ranSince(123'456'789, 123'456'789));
    EXPECT_TRUE(ranSince(123'456'789, 123'456'790)); // a nanosecond is a run
    EXPECT_TRUE(ranSince(std::nullopt, 5));
    EXPECT_TRUE(ranSince(5, std::nullopt));
    EXPECT_TRUE(ranSince(std::nullopt, std::nullopt));
    struct Case {
        std::string_view schedstat;
        std::optional<std::uint64_t> runTime;
    };
    const Case cases[] = {
        {"2417734561 89218722 1043\n", 2417734561},
        {"18446744073709551615 0 1\n", 18446744073709551615u},
        {"0 0 0\n", std::nullopt}, // a kernel without scheduler statistics
        {"", std::nullopt},
        {"x 1 2\n", std::nullopt},
        {"-5 1 2\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sysinfo::parseRunTime(c.schedstat), c.runTime) << c.schedstat;
}

TEST(LinuxProcessWalk, ProcIsListedAgainOnlyWhenAProcessMayHaveComeOrGone) {
    struct Case {
        const char* what;
        std::optional<std::uint64_t> forksBefore, forksNow, linksBefore, linksNow;
        bool same;
    };
    const Case cases[] = {
        {"nothing forked, nothing reaped", 5000, 5000, 160, 160, true},
        {"a fork, a process or a thread", 5000, 5001, 160, 160, false},
        {"a process reaped", 5000, 5000, 160, 159, false},
        {"one came, one went", 5000, 5001, 160, 160, false},
        {"first walk", std::nullopt, 5000, std::nullopt, 160, false},
        {"/proc/stat without its count", 5000, std::nullopt, 160, 160, false},
        {"not procfs: no link count", 5000, 5000, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sysinfo::sameProcessesAsLastWalk(c.forksBefore, c.forksNow, c.linksBefore, c.linksNow), c.same) << c.what;
}

// A child of the test that sleeps until told, then spins until its own CPU clock shows `spin` (in
// `threads` threads, the first of them the one that slept), then sleeps again until the test ends it.
// Whatever else the machine runs, what it spent is its own: the test compares with its counters.
class Sleeper {
public:
    Sleeper(std::chrono::milliseconds spin, int threads) {
        if (::pipe(wake_) != 0 || ::pipe(done_) != 0) return;
        pid_ = ::fork();
        if (pid_ != 0) return;
        ::close(wake_[1]); // so that the test's end closing is the end of the file
        ::close(done_[0]);
        char go = 0;
        if (::read(wake_[0], &go, 1) != 1) ::_exit(1);
        std::vector<std::thread> helpers;
        for (int more = 1; more < threads; ++more) helpers.emplace_back([=] { spinUntil(spin); });
        spinUntil(spin);
        for (auto& helper : helpers) helper.join();
        (void)::write(done_[1], "d", 1);
        (void)::read(wake_[0], &go, 1); // until the test closes its end
        ::_exit(0);
    }
    ~Sleeper() {
        ::close(wake_[1]);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        for (const int end : {wake_[0], done_[0], done_[1]}) ::close(end);
    }
    pid_t pid() const { return pid_; }
    // Wakes it and waits, at most a minute, until it has spun and sleeps again.
    bool spinOnce() const {
        if (::write(wake_[1], "w", 1) != 1) return false;
        pollfd ready{done_[0], POLLIN, 0};
        char done = 0;
        return ::poll(&ready, 1, 60'000) == 1 && ::read(done_[0], &done, 1) == 1;
    }
    // Its CPU time as the kernel gives it in its stat line, in seconds.
    double ownCpuSeconds() const {
        std::ifstream file("/proc/" + std::to_string(pid_) + "/stat");
        const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const auto stat = sysinfo::parseProcessStat(line);
        static const auto ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
        return stat ? static_cast<double>(stat->userTicks + stat->systemTicks) / ticks : -1;
    }

private:
    static void spinUntil(std::chrono::milliseconds spin) {
        timespec used{};
        const auto enough = static_cast<double>(spin.count()) / 1000;
        for (int step = 0; step < 1'000'000'000; ++step) {
            ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
            if (static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9 >= enough) return;
        }
    }
    int wake_[2]{-1, -1}, done_[2]{-1, -1};
    pid_t pid_ = -1;
};

const sysinfo::ProcessEntry* entryOf(const sysinfo::ProcessListing& listing, pid_t pid) {
    for (const auto& entry : listing.processes)
        if (entry.pid == static_cast<std::uint32_t>(pid)) return &entry;
    return nullptr;
}

// On the live /proc: a process the walks have seen asleep, which then runs, shows exactly what it
// spent at the next walk, however busy the machine and however many its processors.
TEST(LinuxProcessWalk, ASleeperThatWakesIsSeenAtTheNextWalk) {
    const Sleeper sleeper(std::chrono::milliseconds(300), 1);
    ASSERT_GT(sleeper.pid(), 0);
    const sysinfo::System system{};
    for (int walk = 0; walk < 4; ++walk) { // seen, then left alone while it sleeps
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto listing = sysinfo::listProcesses(system);
        ASSERT_TRUE(listing) << listing.error();
        const auto* seen = entryOf(*listing, sleeper.pid());
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(seen->cpuSeconds, sleeper.ownCpuSeconds());
    }
    ASSERT_TRUE(sleeper.spinOnce());
    const double spent = sleeper.ownCpuSeconds();
    EXPECT_GE(spent, 0.25);
    const auto listing = sysinfo::listProcesses(system);
    ASSERT_TRUE(listing) << listing.error();
    const auto* seen = entryOf(*listing, sleeper.pid());
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->cpuSeconds, spent);
}

// The history's sampler: a program that slept through the listings, then took more than a core,
// is among the busiest of the point that follows, at its own share of this machine.
TEST(LinuxProcessWalk, AWakingProgramIsAmongTheHistorysBusiest) {
    // At least as many threads as this machine has processors, so that no three other programs can
    // have outrun it, however many cores they use.
    const Sleeper sleeper(std::chrono::milliseconds(1200), std::max(4, static_cast<int>(std::thread::hardware_concurrency())));
    ASSERT_GT(sleeper.pid(), 0);
    const sysinfo::System system{};
    for (int walk = 0; walk < 3; ++walk) { // the sampler's own earlier walks
        ASSERT_TRUE(sysinfo::listProcesses(system));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto before = sysinfo::readCounters(system, sysinfo::CounterScope::activity);
    const auto earlier = sysinfo::listProcesses(system);
    ASSERT_TRUE(earlier);
    const double cpuBefore = sleeper.ownCpuSeconds();
    ASSERT_TRUE(sleeper.spinOnce());
    const double spent = sleeper.ownCpuSeconds() - cpuBefore;
    const auto after = sysinfo::readCounters(system, sysinfo::CounterScope::activity);
    const auto later = sysinfo::listProcesses(system);
    const auto walked = std::chrono::steady_clock::now();
    ASSERT_TRUE(later);
    const auto rates = snapshot::processRatesBetween(snapshot::baselineOf(*earlier), *later);
    const auto sample = snapshot::historySampleOf({before, after, &*later, &rates, std::nullopt, {}});
    const auto seconds = std::chrono::duration<double>(walked - earlier->taken).count();
    const double share = 100 * spent / seconds / later->processors;
    bool named = false;
    for (const auto& busy : sample.busiest.cpu) {
        if (busy.pid != static_cast<std::uint32_t>(sleeper.pid())) continue;
        named = true;
        // Its figure is its own time over its own two readings, which lie within the listings' span.
        EXPECT_GE(busy.figure, share * 0.99) << spent << " s over " << seconds << " s";
    }
    EXPECT_TRUE(named) << "spent " << spent << " s in " << seconds << " s";
}

} // namespace
