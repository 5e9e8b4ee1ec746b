// The process view's pure parts: the share of the machine a process's CPU time is, the Windows
// decisions (which processes are listed, what a refused open leaves missing), the rates between two
// listings, and the JSON in the order, length and privacy asked for. Run on every OS.
#include "snapshot/process_rates.h"
#include "snapshot/processes_json.h"
#include "account_names.h"
#include "sysinfo/windows_process_rules.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using sysinfo::ProcessEntry;
constexpr std::uint64_t second = 10'000'000; // in 100 ns units

TEST(ProcessRules, CpuShareIsOfTheWholeMachine) {
    struct Case {
        const char* what;
        double before, after, elapsed;
        std::uint32_t processors;
        std::optional<double> percent;
    };
    const Case cases[] = {
        {"one busy thread on two cores", 10, 13, 3, 2, 50},
        {"one busy thread on one core", 10, 13, 3, 1, 100},
        {"two busy threads on eight cores", 0, 6, 3, 8, 25},
        {"idle", 7, 7, 3, 2, 0},
        {"more than the machine has: rounding of two clocks", 0, 6.3, 3, 2, 100},
        {"went back", 13, 10, 3, 2, std::nullopt},
        {"no time passed", 10, 13, 0, 2, std::nullopt},
        {"no processors", 10, 13, 3, 0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(snapshot::cpuSharePercent(c.before, c.after, c.elapsed, c.processors), c.percent) << c.what;
}

TEST(ProcessRules, WindowsTimesIn100nsAcrossProcessors) {
    // 1.5 s of user and 0.5 s of kernel time over 1 s on 4 logical processors: half the machine.
    const sysinfo::SystemProcessRecord before{.pid = 42, .createTime = 0, .userTime = 0, .kernelTime = 0};
    const sysinfo::SystemProcessRecord after{
        .pid = 42, .createTime = 0, .userTime = 3 * second / 2, .kernelTime = second / 2};
    const auto then = sysinfo::entryFromRecord(before, std::nullopt);
    const auto now = sysinfo::entryFromRecord(after, std::nullopt);
    EXPECT_EQ(snapshot::cpuSharePercent(*then.cpuSeconds, *now.cpuSeconds, 1, 4), 50);
    EXPECT_DOUBLE_EQ(sysinfo::secondsFrom100ns(123 * second / 10), 12.3);
    // 2024-05-01T00:00:00Z is 1714521600 s after 1970, which is 11644473600 s after 1601.
    EXPECT_EQ(sysinfo::unixSecondsFromFileTime((11'644'473'600ULL + 1'714'521'600ULL) * second), 1'714'521'600);
    EXPECT_EQ(sysinfo::unixSecondsFromFileTime(0), std::nullopt); // the kernel's own processes carry none
}

TEST(ProcessRules, WindowsIdleProcessIsNotAProgramAndRefusedOpensLeaveOnlyTheirFigures) {
    EXPECT_FALSE(sysinfo::listsWindowsProcess(0));
    EXPECT_TRUE(sysinfo::listsWindowsProcess(4));
    EXPECT_TRUE(sysinfo::listsWindowsProcess(1234));

    const sysinfo::SystemProcessRecord record{.pid = 1234,
                                              .parentPid = 900,
                                              .imageName = "svchost.exe",
                                              .createTime = (11'644'473'600ULL + 1'714'521'600ULL) * second,
                                              .userTime = 2 * second,
                                              .kernelTime = second,
                                              .privateWorkingSet = 5'000'000,
                                              .readTransfer = 700,
                                              .writeTransfer = 800,
                                              .threads = 12};
    const sysinfo::ProcessAccess opened{"S-1-5-18", "NT AUTHORITY\\SYSTEM", "C:\\Windows\\System32\\svchost.exe"};
    struct Case {
        const char* what;
        std::optional<sysinfo::ProcessAccess> access;
        std::optional<std::string> userId, user;
    };
    const Case cases[] = {
        {"opened", opened, "S-1-5-18", "NT AUTHORITY\\SYSTEM"},
        {"open refused (a protected process)", std::nullopt, std::nullopt, std::nullopt},
        {"opened, token refused", sysinfo::ProcessAccess{{}, {}, "C:\\x.exe"}, std::nullopt, std::nullopt},
        {"opened, account without a name", sysinfo::ProcessAccess{"S-1-5-21-1-2-3-1001", {}, {}}, "S-1-5-21-1-2-3-1001",
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto entry = sysinfo::entryFromRecord(record, c.access);
        EXPECT_EQ(entry.userId, c.userId) << c.what;
        EXPECT_EQ(entry.user, c.user) << c.what;
        // Whatever the open gave, the system-wide query's figures are all there.
        EXPECT_EQ(entry.pid, 1234u) << c.what;
        EXPECT_EQ(entry.parentPid, 900u) << c.what;
        EXPECT_EQ(entry.name, "svchost.exe") << c.what;
        EXPECT_EQ(entry.cpuSeconds, 3.0) << c.what;
        EXPECT_EQ(entry.memoryBytes, 5'000'000u) << c.what;
        EXPECT_EQ(entry.readBytes, 700u) << c.what;
        EXPECT_EQ(entry.writeBytes, 800u) << c.what;
        EXPECT_EQ(entry.threads, 12) << c.what;
        EXPECT_EQ(entry.startTime, 1'714'521'600) << c.what;
    }
    // The kernel's process has no image name and no start stamp.
    const auto system = sysinfo::entryFromRecord({.pid = 4, .threads = 200}, std::nullopt);
    EXPECT_EQ(system.name, "System");
    EXPECT_EQ(system.startTime, std::nullopt);
}

TEST(ProcessRules, WindowsBufferGrowsUntilTheListFits) {
    struct Case {
        std::size_t tried, reported, next;
    };
    const Case cases[] = {
        {256 * 1024, 0, 512 * 1024},                 // no size reported: twice as large
        {256 * 1024, 600 * 1024, 664 * 1024},        // the size reported, with room for newcomers
        {256 * 1024, 100 * 1024, 512 * 1024},        // never smaller than twice the last try
    };
    for (const auto& c : cases) EXPECT_EQ(sysinfo::nextProcessBufferSize(c.tried, c.reported), c.next) << c.reported;
}

TEST(ProcessRules, WindowsOpenedProcessIsTheListedOneOnlyByItsCreationTime) {
    constexpr std::uint64_t created = 133'500'000'000'000'000;
    const struct {
        const char* what;
        std::uint64_t listed;
        std::optional<std::uint64_t> opened;
        bool same;
    } cases[] = {
        {"the process of the snapshot", created, created, true},
        {"its pid reused by a later process", created, created + 1, false},
        {"a pid reused by a process older than the listed one cannot be", created, created - second, false},
        {"creation time refused", created, std::nullopt, false},
        {"the kernel's own, without a creation time", 0, 0, true},
        {"a process with a time where the snapshot has none", 0, created, false},
    };
    for (const auto& c : cases) EXPECT_EQ(sysinfo::openedIsListedProcess(c.listed, c.opened), c.same) << c.what;
}

TEST(ProcessRules, WindowsImagePathBufferGrowsToTheLongestPath) {
    const struct {
        std::size_t tried;
        std::optional<std::size_t> next;
    } cases[] = {
        {sysinfo::firstImagePathCapacity, 2080},
        {16'640, 32'768}, // 1,040 doubled four times, then capped at the longest path and its terminator
        {20'000, 32'768},
        {32'768, std::nullopt}, // a path no buffer holds: it stays missing, the listing goes on
        {40'000, std::nullopt},
        {0, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(sysinfo::nextImagePathCapacity(c.tried), c.next) << c.tried;
    // From the first size, the longest path is reached in a few calls and the growth then ends.
    std::size_t capacity = sysinfo::firstImagePathCapacity;
    int calls = 1;
    while (const auto next = sysinfo::nextImagePathCapacity(capacity)) capacity = *next, ++calls;
    EXPECT_EQ(capacity, 32'768u);
    EXPECT_EQ(calls, 6);
}

ProcessEntry process(std::uint32_t pid, std::uint64_t start, std::optional<double> cpu,
                     std::optional<std::uint64_t> read = 0, std::optional<std::uint64_t> written = 0,
                     std::optional<std::uint64_t> memory = 1000) {
    ProcessEntry entry;
    entry.pid = pid;
    entry.startStamp = start;
    entry.name = "p" + std::to_string(pid);
    entry.cpuSeconds = cpu;
    entry.readBytes = read;
    entry.writeBytes = written;
    entry.memoryBytes = memory;
    return entry;
}

sysinfo::ProcessListing listing(std::chrono::steady_clock::time_point taken, std::vector<ProcessEntry> processes,
                                double busy, double idle) {
    sysinfo::ProcessListing made;
    made.taken = taken;
    made.processes = std::move(processes);
    for (auto& entry : made.processes)
        if (entry.readAt == std::chrono::steady_clock::time_point{}) entry.readAt = taken;
    made.machineTimes = sysinfo::CpuTimes{busy, 0, idle};
    made.processors = 2;
    made.memoryTotal = 10'000;
    return made;
}

TEST(ProcessRates, KeyedByPidAndStartSoAReusedPidInheritsNothing) {
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    const auto before = listing(t0,
                                {process(10, 500, 100, 1000, 2000), process(20, 600, 50, 0, 0),
                                 process(30, 700, 5, 100, 100), process(40, 800, std::nullopt, std::nullopt, std::nullopt),
                                 process(50, 900, 9)},
                                1000, 1000);
    // 2 s later: 10 ran a whole core; 20's pid now names a process started since (its own 0.5 s all
    // in the interval, not 50 → 0.5 gone back); 30's counters went back (a fault, never a spike); 40
    // refuses its figures; 50 ended; 60 is new.
    const auto after = listing(t0 + 2s,
                               {process(10, 500, 102, 5000, 2000), process(20, 650, 0.5, 400, 0),
                                process(30, 700, 4, 50, 300), process(40, 800, std::nullopt, std::nullopt, std::nullopt),
                                process(60, 950, 0.2, 0, 0, 2500)},
                               1003.4, 1000.6);
    const auto rates = snapshot::processRatesBetween(snapshot::baselineOf(before), after);
    ASSERT_EQ(rates.processes.size(), 5u);
    EXPECT_DOUBLE_EQ(rates.seconds, 2);
    EXPECT_EQ(rates.processes[0].cpuPercent, 50);
    EXPECT_EQ(rates.processes[0].readBytesPerSecond, 2000);
    EXPECT_EQ(rates.processes[0].writeBytesPerSecond, 0);
    EXPECT_EQ(rates.processes[1].cpuPercent, 12.5);
    EXPECT_EQ(rates.processes[1].readBytesPerSecond, 200);
    EXPECT_EQ(rates.processes[2].cpuPercent, std::nullopt);
    EXPECT_EQ(rates.processes[2].readBytesPerSecond, std::nullopt);
    EXPECT_EQ(rates.processes[2].writeBytesPerSecond, 100);
    EXPECT_EQ(rates.processes[3].cpuPercent, std::nullopt);
    EXPECT_EQ(rates.processes[3].readBytesPerSecond, std::nullopt);
    EXPECT_EQ(rates.processes[4].cpuPercent, 5);
    EXPECT_EQ(rates.processes[4].memoryPercent, 25);
    // The machine was 3.4 of 4 s busy: 85 %, of which the listed processes account for 67.5.
    EXPECT_NEAR(*rates.machineCpuPercent, 85, 1e-9);
    EXPECT_NEAR(*rates.unaccountedCpuPercent, 17.5, 1e-9);
}

TEST(ProcessRates, EachProcessOverItsOwnTwoReadings) {
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    auto carried = process(10, 1, 5); // read at t0, judged unchanged by the two listings after
    carried.readAt = t0;
    const auto before = listing(t0 + 3s, {carried, process(20, 2, 1)}, 0, 0);
    auto rates = snapshot::processRatesBetween(snapshot::baselineOf(before), listing(t0 + 6s, {carried}, 0, 6));
    EXPECT_EQ(rates.processes[0].cpuPercent, 0);
    EXPECT_EQ(rates.processes[0].readBytesPerSecond, 0);
    // Read again 9 s after its last reading, 3 s after the previous listing: 9 s of its CPU time over
    // its own 9 s is half the machine, not 9 s over 3 s clamped to all of it.
    rates = snapshot::processRatesBetween(snapshot::baselineOf(before), listing(t0 + 9s, {process(10, 1, 14)}, 0, 6));
    EXPECT_EQ(rates.processes[0].cpuPercent, 50);
}

TEST(ProcessRates, UnaccountedShareIsNeverNegativeAndNeedsBothMachineReadings) {
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    const auto before = listing(t0, {process(10, 1, 0)}, 100, 100);
    // The processes' times are read after the machine's: they may add up to a little more.
    const auto after = listing(t0 + 1s, {process(10, 1, 1.02)}, 101, 101);
    auto rates = snapshot::processRatesBetween(snapshot::baselineOf(before), after);
    EXPECT_EQ(rates.machineCpuPercent, 50);
    EXPECT_EQ(rates.unaccountedCpuPercent, 0);

    auto blind = after;
    blind.machineTimes.reset();
    rates = snapshot::processRatesBetween(snapshot::baselineOf(before), blind);
    EXPECT_EQ(rates.machineCpuPercent, std::nullopt);
    EXPECT_EQ(rates.unaccountedCpuPercent, std::nullopt);
    EXPECT_EQ(rates.processes[0].cpuPercent, 51);
}

TEST(ProcessRates, BaselineKeepsAFewDozenBytesAProcess) {
    // What the view keeps between listings: at most 200 bytes a process, names and commands not among them.
    EXPECT_LE(sizeof(snapshot::ProcessBaseline::Counters), 48u);
}

class ProcessJson : public testing::Test {
protected:
    ProcessJson() {
        const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
        auto quiet = process(7, 1, 1, 0, 0, 300);
        quiet.name = "zsh";
        quiet.user = "alex";
        quiet.parentPid = 1;
        quiet.threads = 1;
        quiet.startTime = 1'714'521'600.25;
        auto busy = process(9, 2, 1, 0, 0, 100);
        busy.name = "Busy <loop>";
        auto hidden = process(3, 3, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        hidden.name = "";
        before = snapshot::baselineOf(listing(t0, {quiet, busy, hidden}, 0, 0));
        quiet.cpuSeconds = 1.5;
        quiet.readBytes = 3000;
        busy.cpuSeconds = 3;
        busy.writeBytes = 500;
        after = listing(t0 + 2s, {hidden, quiet, busy}, 3, 1);
        rates = snapshot::processRatesBetween(before, after);
    }
    std::string encoded(snapshot::ProcessOrder order, std::optional<std::size_t> limit = {}, bool commands = false) {
        const auto rows = snapshot::selectProcesses(after, rates, {order, limit, commands, {}});
        std::vector<std::optional<std::string>> lines;
        if (commands)
            for (const auto row : rows) lines.push_back(after.processes[row].pid == 7 ? "-zsh --login password=hunter2" : "x");
        return snapshot::encodeProcesses(after, rates, rows, lines);
    }
    std::string pids(snapshot::ProcessOrder order) {
        std::string shown;
        for (auto at = encoded(order).find("\"pid\":"); at != std::string::npos;
             at = encoded(order).find("\"pid\":", at + 1))
            shown += encoded(order).substr(at + 6, 1);
        return shown;
    }
    snapshot::ProcessBaseline before;
    sysinfo::ProcessListing after;
    snapshot::ProcessRates rates;
};

TEST_F(ProcessJson, WholeFormWithNullsAndTheExecutableNameForTheCommand) {
    EXPECT_EQ(encoded(snapshot::ProcessOrder::cpu, 2),
              R"({"cpuPercent":75,"unaccountedCpuPercent":12.5,"intervalSeconds":2,"processors":2,"processCount":3,)"
              R"("processes":[{"pid":9,"parentPid":null,"name":"Busy \u003cloop\u003e","user":null,"cpuPercent":50,)"
              R"("memoryBytes":100,"memoryPercent":1,"readBytesPerSecond":0,"writeBytesPerSecond":250,"threads":null,)"
              R"("startTime":null,"command":"Busy \u003cloop\u003e"},)"
              R"({"pid":7,"parentPid":1,"name":"zsh","user":"alex","cpuPercent":12.5,"memoryBytes":300,"memoryPercent":3,)"
              R"("readBytesPerSecond":1500,"writeBytesPerSecond":0,"threads":1,"startTime":1714521600.25,)"
              R"("command":"zsh"}]})");
    EXPECT_NE(encoded(snapshot::ProcessOrder::cpu, {}, true).find(R"("command":"-zsh --login password=hunter2")"),
              std::string::npos);
    EXPECT_EQ(encoded(snapshot::ProcessOrder::cpu, {}, false).find("hunter2"), std::string::npos);
}

TEST_F(ProcessJson, OrdersFiguresFromTheLargestWithMissingOnesLastAndNamesAndPidsFromTheFirst) {
    EXPECT_EQ(pids(snapshot::ProcessOrder::cpu), "973");
    EXPECT_EQ(pids(snapshot::ProcessOrder::memory), "793");
    EXPECT_EQ(pids(snapshot::ProcessOrder::io), "793");
    EXPECT_EQ(pids(snapshot::ProcessOrder::name), "397"); // "" < "Busy <loop>" < "zsh"
    EXPECT_EQ(pids(snapshot::ProcessOrder::pid), "379");
    EXPECT_NE(encoded(snapshot::ProcessOrder::pid, 0).find(R"("processCount":3,"processes":[]})"), std::string::npos);
    EXPECT_NE(encoded(snapshot::ProcessOrder::pid, 99).find(R"("pid":9)"), std::string::npos);
}

// A lookup that blocks (a domain controller out of reach) holds no listing: each account is shown
// at once, by its SID's text until its name is known, and asked of the lookup once.
TEST(AccountNames, ShownAtOnceWhileTheLookupBlocksThenByName) {
    std::promise<void> release;
    const auto released = release.get_future().share();
    std::atomic<int> lookups{0};
    sysinfo::AccountNames names([&](const std::string& sid) -> std::optional<std::string> {
        ++lookups;
        released.wait();
        if (sid == "S-1-5-21-1-2-3-1001") return "DOMAIN\\ana";
        return std::nullopt; // an account the lookup does not know
    });
    const std::string ana = "S-1-5-21-1-2-3-1001", unknown = "S-1-5-21-1-2-3-4242";
    EXPECT_EQ(names.shown(ana), ana);
    EXPECT_EQ(names.shown(unknown), unknown);
    EXPECT_EQ(names.shown(ana), ana) << "still looked up";
    release.set_value();
    std::string shown;
    for (int i = 0; i < 1000 && (shown = names.shown(ana)) == ana; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(shown, "DOMAIN\\ana");
    for (int i = 0; i < 1000 && lookups < 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(names.shown(unknown), unknown) << "an account without a name is shown by its SID";
    EXPECT_EQ(lookups.load(), 2) << "each account asked once";
}

// Leaving while a lookup is under way waits for it, and never runs the lookup again.
TEST(AccountNames, EndWaitsForTheLookupUnderWay) {
    std::promise<void> started;
    std::atomic<int> lookups{0};
    {
        sysinfo::AccountNames names([&](const std::string&) -> std::optional<std::string> {
            if (++lookups == 1) started.set_value();
            std::this_thread::sleep_for(50ms);
            return "name";
        });
        names.shown("S-1-5-18");
        names.shown("S-1-5-19");
        started.get_future().wait();
    }
    EXPECT_GE(lookups.load(), 1);
    EXPECT_LE(lookups.load(), 2);
}

} // namespace

namespace {

// A listing of named processes for the reply's bounds and its filter, with rates of no interval.
sysinfo::ProcessListing named(std::vector<std::pair<std::string, std::optional<std::string>>> namesAndUsers) {
    std::vector<ProcessEntry> entries;
    std::uint32_t pid = 100;
    for (auto& [name, user] : namesAndUsers) {
        auto entry = process(pid++, 1, 1);
        entry.name = std::move(name);
        entry.user = std::move(user);
        entries.push_back(std::move(entry));
    }
    return listing(std::chrono::steady_clock::time_point{} + 100s, std::move(entries), 0, 0);
}

// The text of the "command" of the row of `pid`, as written.
std::string commandOf(const std::string& json, std::uint32_t pid) {
    const auto row = json.find("{\"pid\":" + std::to_string(pid) + ",");
    const auto at = json.find("\"command\":", row);
    return json.substr(at + 10, json.find('}', at) - at - 10);
}

TEST(ProcessReply, EachCommandIsCutAtItsBoundAndMarkedAndTheWholeReplyToo) {
    const auto taken = named({{"a", {}}, {"b", {}}, {"c", {}}, {"d", {}}});
    const auto rates = snapshot::processRatesBetween(snapshot::baselineOf(taken), taken);
    const std::string atBound(snapshot::commandBytesShown, 'x');
    const std::string straddling = std::string(snapshot::commandBytesShown - 1, 'x') + "中";
    const std::string escapes(120'000, '<');
    const std::vector<std::optional<std::string>> commands{atBound, atBound + "y", straddling, escapes};
    const auto json = snapshot::encodeProcesses(taken, rates, {0, 1, 2, 3}, commands);
    EXPECT_EQ(commandOf(json, 100), "\"" + atBound + "\"");
    EXPECT_EQ(commandOf(json, 101), "\"" + atBound + "\",\"commandCut\":true");
    EXPECT_EQ(commandOf(json, 102), "\"" + atBound.substr(1) + "\",\"commandCut\":true");
    std::string sixths;
    for (std::size_t i = 0; i < snapshot::commandBytesShown / 6; ++i) sixths += "\\u003c";
    EXPECT_EQ(commandOf(json, 103), "\"" + sixths + "\",\"commandCut\":true");
    EXPECT_EQ(json.find("rowsCut"), std::string::npos);

    // A reply bound that holds two of the rows: the rest are left out, and the reply says so.
    const auto twoRows = json.find(",{\"pid\":102");
    const auto cut = snapshot::encodeProcesses(taken, rates, {0, 1, 2, 3}, commands, std::nullopt, twoRows + 20);
    EXPECT_EQ(cut, json.substr(0, twoRows) + "],\"rowsCut\":true}");
    EXPECT_LE(cut.size(), twoRows + 20);
}

TEST(ProcessReply, TheFilterHoldsInNameUserPidOrCommandAndCountsItsMatches) {
    const auto taken = named({{"PostgreSQL", "postgres"}, {"bash", "alex"}, {"python3", std::nullopt},
                              {"[kworker/0:1]", "root"}, {"Xorg", "root"}});
    const auto rates = snapshot::processRatesBetween(snapshot::baselineOf(taken), taken);
    struct Case {
        std::string filter;
        bool commandsShown;
        std::string pids;      // the rows sent, by pid order
        std::size_t matches;
        std::size_t reads;     // command lines read
    };
    const Case cases[] = {
        {"postgre", false, "100", 1, 0},           // name, letters in either case
        {"POSTGRES", false, "100", 1, 0},          // the user too
        {"ROOT", false, "103,104", 2, 0},
        {"10", false, "100,101,102,103,104", 5, 0}, // the pid's digits
        {"104", false, "104", 1, 0},
        {"[kworker", false, "103", 1, 0},          // no character is special
        {"--config", false, "", 0, 0},             // commands hidden: the name stands for the command
        {"--config", true, "102", 1, 5},           // each command read once: the match's is sent
        {"nobody", true, "", 0, 5},
        {"", true, "100,101,102,103,104", 5, 5},   // no filter: the rows' commands only
    };
    for (const auto& c : cases) {
        std::size_t reads = 0;
        const snapshot::CommandReader reader = [&](const ProcessEntry& entry) -> std::optional<std::string> {
            ++reads;
            if (entry.name == "python3") return "python3 app.py --config=/etc/app.conf";
            return entry.name;
        };
        snapshot::ProcessSelection selection{snapshot::ProcessOrder::pid, std::nullopt, c.commandsShown, c.filter};
        const auto json = snapshot::processesReply(taken, rates, selection, reader);
        std::string pids;
        for (auto at = json.find("{\"pid\":"); at != std::string::npos; at = json.find("{\"pid\":", at + 1))
            pids += (pids.empty() ? "" : ",") + json.substr(at + 7, 3);
        EXPECT_EQ(pids, c.pids) << c.filter;
        if (c.filter.empty()) EXPECT_EQ(json.find("matchCount"), std::string::npos);
        else EXPECT_NE(json.find("\"processCount\":5,\"matchCount\":" + std::to_string(c.matches) + ","), std::string::npos)
            << c.filter << json;
        EXPECT_EQ(reads, c.reads) << c.filter;
    }
}

} // namespace
