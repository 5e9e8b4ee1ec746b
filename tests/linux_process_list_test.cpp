// The Linux process listing: its parsers over odd stat lines, and the reader over a workstation's
// /proc (a kernel thread, a name with blanks and parentheses, a zombie, another account's process
// whose io is refused, one gone between the listing and its files, a malformed line), then two
// listings of one tree in which a pid is reused and a process ends.
#include "process_files.h"
#include "snapshot/process_rates.h"
#include "support/fixtures.h"
#include "support/temporary_root.h"
#include "sysinfo/process_list.h"

#include <gtest/gtest.h>

#include <filesystem>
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

TEST(LinuxProcessWalk, WhichProcessesAreReadAgain) {
    const sysinfo::LastReading idle{77, false}, busy{77, true};
    struct Case {
        const char* what;
        const sysinfo::LastReading* last;
        std::uint64_t inode;
        std::uint32_t pid;
        std::uint64_t walk;
        bool reads;
    };
    const Case cases[] = {
        {"never read", nullptr, 77, 100, 1, true},
        {"changed at its last reading", &busy, 77, 101, 1, true},
        {"unchanged", &idle, 77, 101, 1, false},
        {"its folder made anew: the pid reused", &idle, 78, 101, 1, true},
        {"its turn", &idle, 77, 101, 19, true},
        {"its turn again 60 walks later", &idle, 77, 101, 79, true},
        {"not yet", &idle, 77, 101, 78, false},
    };
    for (const auto& c : cases) EXPECT_EQ(sysinfo::readsAgain(c.last, c.inode, c.pid, c.walk), c.reads) << c.what;
    // Every process comes up once in 60 walks.
    for (std::uint32_t pid = 1; pid < 50; ++pid) {
        int turns = 0;
        for (std::uint64_t walk = 1; walk <= sysinfo::rereadEvery; ++walk) turns += sysinfo::readsAgain(&idle, 77, pid, walk);
        EXPECT_EQ(turns, 1) << pid;
    }
}

TEST(LinuxProcessWalk, TheRestIsReadWhenTheMachineSpentMoreThanThoseRead) {
    struct Case {
        const char* what;
        double unexplained, spent, elapsed;
        std::uint32_t processors;
        bool readsAll;
    };
    const Case cases[] = {
        {"a sleeper woke and took a core for 3 s", 3, 3.5, 3, 2, true},
        {"ticks apart", 0.04, 0.5, 3, 2, false},
        {"a tenth of a second on two cores over 3 s", 0.1, 0.5, 3, 2, false},
        {"a fifth of a second on a quiet machine", 0.2, 0.5, 3, 2, true},
        {"a fifth of a second on a machine busy with others", 0.2, 5.8, 3, 2, false},
        {"two seconds on a busy machine: a build's processes came and went unseen", 2, 5.8, 3, 2, true},
        {"more accounted than spent", -1, 0.5, 3, 2, false},
        {"64 cores give more room", 3, 3.5, 3, 64, false},
        {"a short interval still needs five ticks", 0.04, 0.04, 0.1, 2, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sysinfo::readsTheRest(c.unexplained, c.spent, c.elapsed, c.processors), c.readsAll) << c.what;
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

// On the live /proc: a process the walks have seen asleep, which then takes a core, shows it at the
// next walk, whose turn it is not.
TEST(LinuxProcessWalk, ASleeperThatWakesIsSeenAtTheNextWalk) {
    int wake[2];
    ASSERT_EQ(::pipe(wake), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char go = 0;
        (void)::read(wake[0], &go, 1);
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
             std::chrono::steady_clock::now() < end;) {
        }
        ::_exit(0);
    }
    const sysinfo::System system{};
    const auto cpuOfChild = [&](const sysinfo::ProcessListing& listing) {
        for (const auto& entry : listing.processes)
            if (entry.pid == static_cast<std::uint32_t>(child)) return entry.cpuSeconds.value_or(-1);
        return -2.0;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int walk = 0; walk < 3; ++walk) { // seen, seen unchanged, left alone
        const auto listing = sysinfo::listProcesses(system);
        ASSERT_TRUE(listing) << listing.error();
        EXPECT_EQ(cpuOfChild(*listing), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(::write(wake[1], "x", 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const auto listing = sysinfo::listProcesses(system);
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_GE(cpuOfChild(*listing), 0.2); // at least a fifth of the second it spun, however busy the machine
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(wake[0]);
    ::close(wake[1]);
}

} // namespace
