// The snapshot: collectors on fixture trees against golden JSON, their log lines, and the endpoint.
#include "handlers/static_files.h"
#include "snapshot/stats_json.h"
#include "handlers/web_handlers.h"
#include "support/fixtures.h"
#include "support/temporary_root.h"
#include "support/test_server.h"

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <regex>
#include <thread>

namespace {

using testing_support::expectGolden;
using testing_support::fixturePath;
using testing_support::fixtureSystem;

// Core count handed to every collector context here; the garbled-tree test expects CPUCores to
// equal it, which shows the fallback was taken once /proc/cpuinfo could not be read.
constexpr std::int64_t fallbackCores = 7;

// Replaces each timestamp value with a fixed placeholder so a snapshot taken now can equal a
// golden file. Only the exact `"timestamp":"date time"` form with no spaces around the colon
// matches. For example, `"timestamp":"2024-05-01 14:03:07"` becomes `"timestamp":"YYYY-MM-DD
// hh:mm:ss"`. Both values are 19 characters, so the masked body keeps its length.
std::string maskTimestamp(const std::string& json) {
    static const std::regex stamp(R"("timestamp":"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}")");
    return std::regex_replace(json, stamp, R"("timestamp":"YYYY-MM-DD hh:mm:ss")");
}

// The log messages without their date and time.
std::vector<std::string> messagesOf(const std::string& log) {
    // Anchored at the line start, this matches a prefix such as "2024/05/01 14:03:07 ", meaning
    // date, time and the single space before the message. Lines without it are taken as
    // continuations.
    static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    std::vector<std::string> messages;
    std::istringstream lines(log);
    // getline strips each line feed. A message logged as "x\n" therefore comes back as "x", and
    // callers that expect a trailing line feed must add it back. An unprefixed line before the
    // first message is dropped.
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_search(line, prefix)) {
            messages.push_back(std::regex_replace(line, prefix, ""));
        } else if (!messages.empty()) {
            messages.back() += "\n" + line; // continuation of a multi-line entry
        }
    }
    return messages;
}

// Runs one snapshot to completion on a private io_context, with a one-thread pool for the blocking
// queries. io.run() returns only after the coroutine has finished and its handler has set the
// promise, so get() never waits.
snapshot::SystemStats collect(const sysinfo::System& system) {
    boost::asio::thread_pool blocking(1);
    boost::asio::io_context io;
    // The third member is the executor the collectors use for blocking queries, here the
    // one-thread pool.
    const snapshot::CollectorContext context{system, fallbackCores, blocking.get_executor()};
    std::promise<snapshot::SystemStats> result;
    boost::asio::co_spawn(io, snapshot::getSystemStats(context),
                          [&](std::exception_ptr, std::unique_ptr<snapshot::SystemStats> stats) {
                              result.set_value(std::move(*stats));
                          });
    io.run();
    return result.get_future().get();
}

// The reply's JSON as its golden file holds it, without the time it was taken.
std::string goldenJson(const snapshot::SystemStats& stats) {
    // The trailing line feed matches the reply body (see StatsReply), so one golden file serves
    // both collect() and the live endpoint.
    return maskTimestamp(*snapshot::encodeStats(stats)) + "\n";
}

// A snapshot of the normal machine whose caller and pool are I/O contexts run only when asked, so
// each step shows where it went.
struct StepwiseSnapshot : testing::Test {
    // Neither context has a thread. The tests drive them with poll/run, so a handler runs only
    // when its own context is driven, which shows where each step was posted.
    boost::asio::io_context caller, pool;
    // Members are initialised in declaration order, so pool exists before its executor is taken
    // here.
    const snapshot::CollectorContext context{fixtureSystem("linux/normal"), fallbackCores, pool.get_executor()};
    // Stays null until the completion handler runs on caller.
    std::unique_ptr<snapshot::SystemStats> stats;

    void SetUp() override {
        // Only spawns; nothing in the coroutine runs until caller is polled or run.
        boost::asio::co_spawn(caller, snapshot::getSystemStats(context),
                              [this](std::exception_ptr, std::unique_ptr<snapshot::SystemStats> done) {
                                  stats = std::move(done);
                              });
    }
};

TEST_F(StepwiseSnapshot, QueriesRunOnThePoolDuringTheSampleAndTheReplyNeedsNoHopAfterIt) {
    // poll() runs only handlers that are ready and never waits. The coroutine starts, posts its
    // queries to pool, and suspends on the sample timer.
    caller.poll();
    // run() returns the number of handlers it executed. A nonzero count means the queries were
    // already queued before any sample time had passed.
    EXPECT_GT(pool.run(), 0u) << "the queries did not start on the pool as the request arrived";
    // run() left pool stopped. Without restart the poll() at the end would return 0 whatever was
    // posted, and that check would prove nothing.
    pool.restart();
    caller.run(); // the half second, then the reply
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(stats->Platform, "Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64");
    // Zero here means nothing reached pool after the sample ended.
    EXPECT_EQ(pool.poll(), 0u) << "the reply went to the pool again";
}

// A pool slower than the sample: the reply waits for it, holding no thread.
TEST_F(StepwiseSnapshot, ReplyWaitsForQueriesThatOutlastTheSample) {
    // 800 ms is past the 500 ms sample while the pool has run nothing. A null result shows the
    // reply is waiting for the queries, not replying without them.
    caller.run_for(std::chrono::milliseconds(800)); // past the sample, the pool not yet run
    EXPECT_EQ(stats, nullptr);
    // Running the pool finishes the queries, and their completions are queued back on caller.
    EXPECT_GT(pool.run(), 0u);
    // Clears the stopped state that run_for leaves if caller ran out of work while waiting on the
    // pool.
    caller.restart();
    caller.run();
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(stats->Platform, "Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64");
}

TEST(Snapshot, NormalMachineMatchesItsGoldenFile) {
    testing::internal::CaptureStderr();
    const auto stats = collect(fixtureSystem("linux/normal"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    expectGolden(goldenJson(stats), "linux/normal.golden.json");
    // 19 characters is "YYYY-MM-DD hh:mm:ss": 10 for the date, 1 space, 8 for the time.
    EXPECT_EQ(stats.Timestamp.size(), 19u);
}

// Machines people run, each in its own small tree: what a user should see, with nothing logged.
TEST(Snapshot, MachinesMatchTheirGoldenFiles) {
    // Each machine gets its own stderr capture, and failures are tagged with its name, so a stray
    // log line points to the machine that produced it.
    for (const std::string_view name : testing_support::fixtureMachines) {
        const std::string machine(name);
        testing::internal::CaptureStderr();
        const auto stats = collect(testing_support::machineSystem(machine));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << machine;
        expectGolden(goldenJson(stats), "linux/" + machine + ".golden.json");
    }
}

TEST(Snapshot, EveryQueryFailingStillGivesAllKeys) {
    testing::internal::CaptureStderr();
    // A root with none of the /proc files, plus a size lookup given no entries. Every query has to
    // fail.
    const auto stats = collect({fixturePath("linux/absent"), testing_support::fakeSizes({})});
    // Message order is the order the collectors log in. Disk info and the partition list each read
    // mountinfo on their own, so its failure appears twice.
    EXPECT_EQ(messagesOf(testing::internal::GetCapturedStderr()),
              (std::vector<std::string>{
                  "获取CPU使用率失败: open /proc/stat: no such file or directory",
                  "获取CPU详细信息失败，使用备用方案: open /proc/cpuinfo: no such file or directory",
                  "获取内存信息失败: open /proc/meminfo: no such file or directory",
                  "获取磁盘信息失败: open /proc/self/mountinfo: no such file or directory",
                  "获取主机信息失败: open /proc/sys/kernel/hostname: no such file or directory",
                  "获取进程列表失败: could not get Processes no such file or directory",
                  "获取网络IO统计失败: open /proc/net/dev: no such file or directory",
                  "获取磁盘分区失败: open /proc/self/mountinfo: no such file or directory",
                  "获取磁盘IO统计失败: open /proc/diskstats: no such file or directory",
              }));
    expectGolden(goldenJson(stats), "linux/absent.golden.json");
}

TEST(Snapshot, GarbledFilesGiveTheirLogLinesAndZeros) {
    testing::internal::CaptureStderr();
    const auto stats = collect(fixtureSystem("linux/broken"));
    const auto log = testing::internal::GetCapturedStderr();
    // A message that already ends in a line feed must not get another one, which would leave a
    // blank line in the log.
    EXPECT_EQ(log.find("\n\n"), std::string::npos); // a message ending in a line feed gets no second one
    EXPECT_EQ(messagesOf(log),
              (std::vector<std::string>{
                  "获取CPU使用率失败: /proc/stat: no aggregate cpu line",
                  "获取CPU详细信息失败，使用备用方案: open /proc/cpuinfo: no such file or directory",
                  "获取内存信息失败: /proc/meminfo: no MemAvailable",
                  "获取网络IO统计失败: /proc/net/dev: malformed counters of interface eth0",
                  "获取磁盘分区失败: open /proc/self/mountinfo: no such file or directory",
                  "获取磁盘IO统计失败: open /proc/diskstats: no such file or directory",
              }));
    // "/" still answers through its own query, so no disk line; the process with a garbled stat counts.
    EXPECT_EQ(stats.DiskPercent, 60);
    // Alongside the count of one process, zero threads shows that its garbled stat gave no thread
    // figure.
    EXPECT_EQ(stats.ProcessCount, 1);
    EXPECT_EQ(stats.ThreadCount, 0);
    EXPECT_EQ(stats.CPUCores, fallbackCores);
    EXPECT_EQ(stats.Platform, "Broken 6.1.0"); // a garbled machine id is none of its business
    // The partition listing failed, so the list is present but empty rather than absent.
    ASSERT_TRUE(stats.DiskPartitions);
    EXPECT_TRUE(stats.DiskPartitions->empty());
}

// Fake per-drive usage, with total first. C: has 500 total and 200 free, giving 60 % used. Z: has
// zero size. Any other path fails with the given error text.
sysinfo::Result<sysinfo::VolumeUsage> usageByPath(const std::string& path) {
    if (path == "C:") return sysinfo::usageFrom(500, 200);
    if (path == "D:") return sysinfo::usageFrom(100, 100);
    if (path == "Z:") return sysinfo::usageFrom(0, 0);
    return std::unexpected("The device is not ready.");
}

TEST(Collectors, PartitionListKeepsItsThreeStates) {
    using sysinfo::PartitionListing;
    const auto listed = [](std::vector<std::string> letters, std::optional<std::string> error = std::nullopt) {
        PartitionListing listing;
        // E: gets an empty file system type, so it is one that does not qualify.
        for (auto& letter : letters) listing.entries.push_back({letter, letter, letter == "E:" ? "" : "NTFS"});
        listing.error = std::move(error);
        return listing;
    };
    // No entries and no error: absent (nullopt).
    EXPECT_FALSE(snapshot::partitionsFrom(listed({}), usageByPath));               // nothing qualifies: absent
    // X: fails its usage query and E: has no file system. Both are dropped, and with no listing
    // error the result is absent rather than empty.
    EXPECT_FALSE(snapshot::partitionsFrom(listed({"X:", "E:"}), usageByPath));     // usage fails, no file system
    const auto failed = snapshot::partitionsFrom(listed({}, "\tError 0: x\n"), usageByPath);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->empty()); // a failed listing: present and empty

    // X: is dropped and C:, D:, Z: stay in listing order, even though the listing also carries an
    // error.
    const auto kept = snapshot::partitionsFrom(listed({"C:", "X:", "D:", "Z:"}, "\tError 0: x\n"), usageByPath);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), 3u); // healthy drives stay beside the failing one, in order
    EXPECT_EQ((*kept)[0].Mountpoint, "C:");
    // (500 − 200) / 500 = 60 %.
    EXPECT_EQ((*kept)[0].UsedPercent, 60);
    EXPECT_EQ((*kept)[1].Mountpoint, "D:");
    EXPECT_EQ((*kept)[2].UsedPercent, 0); // a zero-size volume is 0 %, not NaN
}

TEST(Collectors, ProcessorDescriptorsAreKeptFromTheFirstAnswerThatNamesProcessors) {
    const testing_support::TemporaryRoot root("processors");
    const sysinfo::System system{root.path().string(), testing_support::fakeSizes({})};
    // Writes N stanzas that all share physical id 0 and carry a "2.40GHz" model name.
    const auto writeCpuInfo = [&](int processors) {
        std::string cpuinfo;
        for (int i = 0; i < processors; ++i)
            cpuinfo += "processor\t: " + std::to_string(i) + "\nphysical id\t: 0\nmodel name\t: Test CPU @ 2.40GHz\n\n";
        root.write("proc/cpuinfo", cpuinfo);
    };

    EXPECT_FALSE(sysinfo::processorDescriptors(system)) << "no /proc/cpuinfo";
    writeCpuInfo(0);
    // An empty file is either falsy or an empty list. It is not kept, so the next call reads the
    // file again.
    const auto empty = sysinfo::processorDescriptors(system); // a failure, asked again next time
    EXPECT_FALSE(empty && !empty->empty());
    writeCpuInfo(2);
    // Two logical processors under one physical id make one descriptor. 2.40 GHz in the model name
    // gives 2400 MHz.
    const auto first = sysinfo::processorDescriptors(system);
    ASSERT_TRUE(first && first->size() == 1);
    EXPECT_EQ(first->front().logicalProcessors, 2);
    EXPECT_EQ(first->front().maxClockMhz, 2400);
    // Rewrites the file with 4 processors and then deletes the whole root. The later call still
    // reports 2, which shows the first non-empty answer is returned from then on.
    writeCpuInfo(4);
    std::filesystem::remove_all(root.path());
    const auto later = sysinfo::processorDescriptors(system); // neither the new file nor its absence is read
    ASSERT_TRUE(later && later->size() == 1);
    EXPECT_EQ(later->front().logicalProcessors, 2);
}

TEST(Collectors, SystemDiskFallsBackToTheFirstVolumeThatAnswers) {
    const auto listing = [](std::vector<std::string> letters, std::optional<std::string> error = std::nullopt) {
        // The listing is passed as a callable, so systemDiskFrom decides whether to list volumes
        // at all.
        return [=] {
            sysinfo::PartitionListing result;
            for (const auto& letter : letters) result.entries.push_back({letter, letter, "NTFS"});
            result.error = error;
            return result;
        };
    };
    struct Case {
        std::string systemPath;
        std::function<sysinfo::PartitionListing()> listing;
        std::optional<std::uint64_t> total;
        std::string log;
    };
    // Cases in order: C: answers itself. Y: fails, X: fails, then D: gives 100. Only X:, which
    // fails, gives nothing. An empty listing logs "<nil>". A listing error is logged even when D:
    // still answers.
    const Case cases[] = {
        {"C:", listing({}), 500, ""},
        {"Y:", listing({"X:", "D:"}), 100, ""},
        {"Y:", listing({"X:"}), std::nullopt, ""},
        {"Y:", listing({}), std::nullopt, "获取磁盘信息失败: <nil>"},
        {"Y:", listing({"X:", "D:"}, "\tError 0: gone\n"), 100, "获取磁盘信息失败: \tError 0: gone\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const auto usage = snapshot::systemDiskFrom(c.systemPath, usageByPath, c.listing);
        const auto messages = messagesOf(testing::internal::GetCapturedStderr());
        EXPECT_EQ(usage ? std::optional(usage->total) : std::nullopt, c.total);
        // Only the first message is compared. messagesOf has stripped a trailing line feed, so it
        // is restored when the expected text ends in one.
        EXPECT_EQ(messages.empty() ? "" : messages.front() + (c.log.ends_with('\n') ? "\n" : ""), c.log);
    }
}

TEST(StatsReply, CarriesItsHeadersInOrderAndOneLineFeed) {
    snapshot::SystemStats stats;
    // A valid timestamp leaves the body encodable, so only header order and the body are under
    // test.
    stats.Timestamp = "2024-05-01 14:03:07";
    const auto reply = handlers::statsResponse(stats);
    EXPECT_EQ(reply.status, 200);
    ASSERT_EQ(reply.headers.size(), 3u);
    EXPECT_EQ(reply.headers[0].name + ": " + reply.headers[0].value, "Access-Control-Allow-Origin: *");
    EXPECT_EQ(reply.headers[1].name + ": " + reply.headers[1].value, "Access-Control-Allow-Methods: GET");
    EXPECT_EQ(reply.headers[2].name + ": " + reply.headers[2].value, "Content-Type: application/json");
    EXPECT_EQ(reply.body, *snapshot::encodeStats(stats) + "\n");
}

TEST(StatsReply, NonFiniteFigureGivesTheTextError) {
    snapshot::SystemStats stats;
    // A quiet NaN makes encodeStats fail. The reply becomes a 500 plain-text error that still
    // carries both CORS headers.
    stats.DiskPercent = std::nan("");
    const auto reply = handlers::statsResponse(stats);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "Failed to encode stats: json: unsupported value: NaN\n");
    EXPECT_EQ(*reply.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(*reply.get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(*reply.get("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(*reply.get("Access-Control-Allow-Methods"), "GET");
}

class Endpoint : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A two-thread pool for blocking queries, shared by every request in the suite.
        blocking = new boost::asio::thread_pool(2);
        server = new testing_support::TestServer;
        http::handle(server->router, "/", *handlers::StaticHandler());
        http::handle(server->router, "/api/stats",
                     handlers::StatsHandler({fixtureSystem("linux/normal"), fallbackCores, blocking->get_executor()}));
        server->start();
    }
    static void TearDownTestSuite() {
        // The pool first: its threads may still be finishing a snapshot's hand-back into the
        // server's context.
        delete blocking;
        // The server goes only after the pool has been joined.
        delete server;
    }
    static inline boost::asio::thread_pool* blocking = nullptr;
    static inline testing_support::TestServer* server = nullptr;
};

TEST_F(Endpoint, AnswersEveryMethodWithTheSnapshot) {
    const auto golden = testing_support::readText(fixturePath("linux/normal.golden.json"));
    // Every method, and a query string, get the same 200 snapshot; the handler does not filter on
    // them.
    for (const std::string method : {"GET", "POST", "OPTIONS", "PUT"}) {
        const auto response = testing_support::request(server->port, method, "/api/stats?x=1");
        EXPECT_EQ(response.status, 200) << method;
        ASSERT_GE(response.headers.size(), 3u);
        // The headers must arrive in this order, not just be present.
        EXPECT_EQ(response.headers[0].first, "Access-Control-Allow-Origin");
        EXPECT_EQ(response.headers[1].first, "Access-Control-Allow-Methods");
        EXPECT_EQ(response.headers[2].first, "Content-Type");
        EXPECT_EQ(response.header("Content-Type"), "application/json");
        EXPECT_EQ(maskTimestamp(response.body), golden) << method;
    }
    const auto head = testing_support::request(server->port, "HEAD", "/api/stats");
    EXPECT_EQ(head.status, 200);
    // Content-Length equals the golden size because the real timestamp and its mask are both 19
    // characters.
    EXPECT_EQ(head.header("Content-Length"), std::to_string(golden.size()));
    EXPECT_EQ(head.body, "");
    // A trailing slash is a different path, and nothing is routed to it.
    EXPECT_EQ(testing_support::request(server->port, "GET", "/api/stats/").status, 404);
}

TEST_F(Endpoint, ConcurrentRequestsEachTakeTheirOwnHalfSecondSample) {
    const auto timed = [] {
        const auto start = std::chrono::steady_clock::now();
        const auto response = testing_support::request(server->port, "GET", "/api/stats");
        return std::pair(response.status, std::chrono::steady_clock::now() - start);
    };
    const auto start = std::chrono::steady_clock::now();
    auto first = std::async(std::launch::async, timed);
    auto second = std::async(std::launch::async, timed);
    for (auto* outcome : {&first, &second}) {
        const auto [status, elapsed] = outcome->get();
        EXPECT_EQ(status, 200);
        // 500 ms or more shows each request took its own sample.
        EXPECT_GE(elapsed, std::chrono::milliseconds(500));
    }
    // Both samples ran side by side; neither waited for the other.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

// Threads of this process, as the kernel counts them.
int threadCount() {
    // The line reads "Threads:\tN". substr(8) skips "Threads:", and stoi skips the tab. Returns -1
    // if the line is missing.
    std::istringstream status(testing_support::readText("/proc/self/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    }
    return -1;
}

struct TimedReply {
    int status = 0;
    std::string body;
    std::chrono::milliseconds took{};
};

// Requests sent all at once, each on a thread of its own, answered in the order given.
std::vector<TimedReply> atOnce(std::uint16_t port, const std::vector<std::string>& targets) {
    // Each request gets its own std::async thread, so all connect at about the same time. get()
    // then collects the replies in the order given.
    std::vector<std::future<TimedReply>> pending;
    for (const auto& target : targets) {
        pending.push_back(std::async(std::launch::async, [port, target] {
            const auto start = std::chrono::steady_clock::now();
            const auto response = testing_support::request(port, "GET", target);
            const auto took = std::chrono::steady_clock::now() - start;
            return TimedReply{response.status, response.body,
                              std::chrono::duration_cast<std::chrono::milliseconds>(took)};
        }));
    }
    std::vector<TimedReply> replies;
    for (auto& reply : pending) replies.push_back(reply.get());
    return replies;
}

// The lines of a reply that mention `text`, joined; for JSON, the whole body when it does.
std::string figuresOf(const std::string& body, std::string_view text) {
    std::string found;
    std::istringstream lines(body);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(text) != std::string::npos) found += (found.empty() ? "" : "\n") + line;
    }
    return found;
}

// A hard-mounted share whose server is gone: its statvfs never returns until the test lets it.
TEST(StuckVolume, OtherRequestsAnswerWithoutItAndItIsSkippedUntilItReturns) {
    using namespace std::chrono_literals;
    constexpr auto bound = 3s; // 5 s on a real machine; shorter keeps the test quick
    std::promise<void> release;
    const auto released = release.get_future().share();
    std::atomic<int> hungCalls = 0;
    auto system = fixtureSystem("linux/normal");
    // For /mnt/nas, counts the call and blocks until release is set. Every other path goes to the
    // fixture's own lookup.
    system.sizeOf = [sizes = system.sizeOf, released, &hungCalls](const std::string& path) {
        if (path == "/mnt/nas") {
            ++hungCalls;
            released.wait();
        }
        return sizes(path);
    };

    testing_support::TestServer server;
    boost::asio::thread_pool blocking(2); // joined before the server it hands replies back to goes
    // Both handlers get this same context, so they share one VolumeQueries. Whatever one learns
    // about the stuck volume applies to the other.
    const snapshot::CollectorContext context{system, fallbackCores, blocking.get_executor(),
                                             std::make_shared<snapshot::VolumeQueries>(bound)};
    http::handle(server.router, "/api/stats", handlers::StatsHandler(context));
    http::handle(server.router, "/metrics", handlers::MetricsHandler(context));
    server.start();
    // Taken once the server is running, as the base for the thread bound below.
    const int threadsAtStart = threadCount();
    // stderr is captured for the whole test and read once at the end.
    testing::internal::CaptureStderr();

    const std::string errorLine =
        R"(node_filesystem_device_error{device="nas.local:/export",fstype="nfs4",mountpoint="/mnt/nas"} 1)";
    const std::vector<std::string> threeAndOne = {"/api/stats", "/api/stats", "/api/stats", "/metrics"};
    const auto expectAnsweredWithout = [&errorLine](const std::vector<TimedReply>& replies, std::chrono::milliseconds limit,
                                          std::string_view round) {
        std::string times;
        for (const auto& reply : replies) {
            EXPECT_EQ(reply.status, 200) << round;
            // /metrics names it once, as node_exporter names a stuck mount: a device error.
            EXPECT_EQ(figuresOf(reply.body, "/mnt/nas"), reply.body.starts_with("#") ? errorLine : "") << round;
            // The other volume, whose path contains a space, is still reported.
            EXPECT_NE(reply.body.find("/home/my files"), std::string::npos) << round;
            EXPECT_LT(reply.took, limit) << round;
            times += " " + std::to_string(reply.took.count()) + " ms";
        }
        std::printf("[ stuck volume ] %s:%s\n", std::string(round).c_str(), times.c_str());
    };
    // While the volume is new, each request waits for it no longer than the bound, and none holds
    // another; once it counts as not answering, no request waits for it at all.
    expectAnsweredWithout(atOnce(server.port, threeAndOne), bound + 3s, "while it hangs");
    // The limit is now the bound itself, so any request that still waited the full 3 s on the
    // volume fails here.
    expectAnsweredWithout(atOnce(server.port, threeAndOne), bound, "once it is skipped");

    int mostThreads = 0;
    // Five waves of 19 stats requests and 1 scrape make 100 requests, with the thread count
    // sampled after each wave.
    for (int wave = 0; wave < 5; ++wave) {
        std::vector<std::string> targets(19, "/api/stats");
        targets.emplace_back("/metrics");
        for (const auto& reply : atOnce(server.port, targets)) EXPECT_EQ(reply.status, 200);
        mostThreads = std::max(mostThreads, threadCount());
    }
    // The hung call's thread and the one that took over (two to spare for a busy machine); no more
    // however many requests come.
    std::printf("[ stuck volume ] threads: %d at start, at most %d over 100 requests\n", threadsAtStart, mostThreads);
    EXPECT_LE(mostThreads, threadsAtStart + 4);
    // One call for the mount while it hung shows that no later request started a second blocked
    // query.
    EXPECT_EQ(hungCalls, 1) << "asked again while it hung";

    // Lets the hung call return.
    release.set_value();
    bool listedAgain = false;
    // Up to 50 tries 100 ms apart (5 s) for a scrape to list the share's size again.
    for (int attempt = 0; attempt < 50 && !listedAgain; ++attempt) {
        const auto scrape = testing_support::request(server.port, "GET", "/metrics");
        listedAgain = scrape.body.find(R"(node_filesystem_size_bytes{device="nas.local:/export")") != std::string::npos;
        if (!listedAgain) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(listedAgain);
    // The first call has now returned, and a second has been made since the release.
    EXPECT_EQ(hungCalls, 2);

    const auto messages = messagesOf(testing::internal::GetCapturedStderr());
    // Exactly two lines: one when queries to the volume pause, one when it answers again.
    ASSERT_EQ(messages.size(), 2u) << testing::PrintToString(messages);
    // "3s" is the bound set above.
    EXPECT_EQ(messages[0], "磁盘卷无响应，暂停查询: /mnt/nas: no answer within 3s");
    // Any whole number of seconds is accepted, since how long the share hung depends on when the
    // release landed.
    EXPECT_TRUE(std::regex_match(messages[1], std::regex("磁盘卷恢复响应: /mnt/nas: answered after [0-9]+s"))) << messages[1];
}

} // namespace
