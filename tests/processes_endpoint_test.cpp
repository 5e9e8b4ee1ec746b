// GET /api/processes in process on the machine's own processes: its refusals, who may read it,
// concurrent requests sharing one walk, the rates of a later request running from the earlier
// one's listing without a sample of their own, the server's filter; and replies shared by the
// requests that ask for them while they are made.
#include "handlers/process_replies.h"
#include "handlers/web_handlers.h"
#include "support/test_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing_support::request;

class ProcessesEndpoint : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pool = new boost::asio::thread_pool(2);
        server = new testing_support::TestServer;
        const snapshot::CollectorContext context{sysinfo::System{}, 1, pool->get_executor()};
        http::handle(server->router, "/api/processes", handlers::ProcessesHandler(context, {[] { return false; }}));
        http::handle(server->router, "/shown", handlers::ProcessesHandler(context, {[] { return true; }}));
        server->start();
    }
    static void TearDownTestSuite() {
        delete server;
        pool->join();
        delete pool;
    }
    static inline testing_support::TestServer* server = nullptr;
    static inline boost::asio::thread_pool* pool = nullptr;
    std::uint16_t port() const { return server->port; }
};

// The figure after `"key":` in a JSON text, as a number.
double figure(const std::string& json, const std::string& key) {
    const auto at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return -1;
    return std::stod(json.substr(at + key.size() + 3));
}

TEST_F(ProcessesEndpoint, RefusesAnyOtherQueryWithItsReason) {
    const std::pair<std::string, std::string> cases[] = {
        {"?sort=size", "unknown sort \"size\": use cpu, memory, io, name or pid"},
        {"?sort=CPU", "unknown sort \"CPU\": use cpu, memory, io, name or pid"},
        {"?sort=", "unknown sort \"\": use cpu, memory, io, name or pid"},
        {"?limit=", "limit \"\" is not a whole number"},
        {"?limit=1.5", "limit \"1.5\" is not a whole number"},
        {"?limit=99999999999999999999999", "limit \"99999999999999999999999\" is not a whole number"},
        {"?limit=10&limit=5", "limit given twice"},
        {"?sort=cpu&sort=pid", "sort given twice"},
        {"?order=cpu", "unknown query key \"order\": use sort and limit"},
        {"?limit", "limit \"\" is not a whole number"},
        {"?filter=" + std::string(257, 'a'), "filter is longer than 256 bytes"},
        {"?filter=" + std::string(3 * 257, '+'), "filter is longer than 256 bytes"},
        {"?filter=%41%4", "filter \"%41%4\" has a broken percent escape"},
        {"?filter=%zz", "filter \"%zz\" has a broken percent escape"},
        {"?filter=a&filter=b", "filter given twice"},
    };
    for (const auto& [query, reason] : cases) {
        const auto reply = request(port(), "GET", "/api/processes" + query);
        EXPECT_EQ(reply.status, 400) << query;
        EXPECT_EQ(reply.body, "400 Bad Request: " + reason + "\n") << query;
        EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8") << query;
    }
}

TEST_F(ProcessesEndpoint, ConcurrentRequestsShareAWalkAndALaterOneNeedsNoSample) {
    std::vector<std::future<testing_support::RawResponse>> replies;
    for (int i = 0; i < 4; ++i)
        replies.push_back(std::async(std::launch::async, [this] { return request(port(), "GET", "/api/processes?limit=5"); }));
    for (auto& reply : replies) {
        const auto answer = reply.get();
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(answer.header("Cache-Control"), "no-cache");
        EXPECT_EQ(answer.header("Content-Type"), "application/json");
        EXPECT_GE(figure(answer.body, "intervalSeconds"), 0.45) << answer.body; // the 500 ms sample
        EXPECT_GT(figure(answer.body, "processCount"), 1) << answer.body;
        EXPECT_EQ(answer.body.back(), '\n');
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto later = request(port(), "GET", "/api/processes?sort=pid&limit=1");
    ASSERT_EQ(later.status, 200);
    // Its rates run from the listing the four shared, a few hundred ms back: it took no sample.
    EXPECT_LT(figure(later.body, "intervalSeconds"), 0.45) << later.body;
    EXPECT_NE(later.body.find("\"processes\":[{\"pid\":"), std::string::npos) << later.body;
}

// The filter is matched by the server, which counts the matches: this test's own process by its
// name (letters in either case), and by its command line where command lines are shown.
TEST_F(ProcessesEndpoint, TheFilterFindsThisProcessAndCountsTheMatches) {
    // Other programs may hold the same text (a compiler building these tests): this one is among
    // the matches, every one of which is sent.
    std::string own;
    for (const std::string path : {"/api/processes?filter=VELKARO_SERVER&sort=pid",
                                   "/shown?filter=velkaro%5Fserver%5Ftests&sort=pid"}) {
        const auto reply = request(port(), "GET", path);
        ASSERT_EQ(reply.status, 200) << reply.body;
        const auto name = reply.body.find("\"name\":\"velkaro_server_");
        ASSERT_NE(name, std::string::npos) << path << reply.body;
        own = reply.body.substr(reply.body.rfind("{\"pid\":", name));
        own = own.substr(0, own.find(','));
        EXPECT_GE(figure(reply.body, "matchCount"), 1) << reply.body;
        EXPECT_LE(figure(reply.body, "matchCount"), figure(reply.body, "processCount")) << reply.body;
    }
    // Its pid's digits find it too.
    const auto byPid = request(port(), "GET", "/api/processes?filter=" + own.substr(7));
    EXPECT_NE(byPid.body.find(own + ","), std::string::npos) << own << byPid.body;
    const auto none = request(port(), "GET", "/api/processes?filter=no+process+is+called+this");
    ASSERT_EQ(none.status, 200) << none.body;
    EXPECT_NE(none.body.find("\"matchCount\":0,\"processes\":[]}"), std::string::npos) << none.body;
    EXPECT_EQ(request(port(), "GET", "/api/processes?limit=1").body.find("matchCount"), std::string::npos);
}

// Requests that ask for the same reply while it is being made get the very same bytes, made once:
// the reading of command lines is held until all three have asked.
TEST(ProcessReplies, RequestsThatComeWhileAReplyIsMadeShareItsBytes) {
    boost::asio::thread_pool pool(1);
    std::promise<void> release;
    const auto released = release.get_future().share();
    std::atomic<int> reads{0};
    handlers::ProcessReplies replies(pool.get_executor(), [&](const sysinfo::ProcessEntry& entry) -> std::optional<std::string> {
        ++reads;
        released.wait();
        return "/usr/bin/" + entry.name;
    });
    auto listing = std::make_shared<sysinfo::ProcessListing>();
    for (std::uint32_t pid : {10u, 20u, 30u}) {
        sysinfo::ProcessEntry entry;
        entry.pid = pid;
        entry.name = "p" + std::to_string(pid);
        listing->processes.push_back(entry);
    }
    snapshot::ProcessView view{listing, snapshot::processRatesBetween(snapshot::baselineOf(*listing), *listing), {}};
    const snapshot::ProcessSelection twoRows{snapshot::ProcessOrder::pid, 2, true, {}};
    auto threeRows = twoRows;
    threeRows.limit = 3;

    boost::asio::io_context connection;
    std::vector<std::shared_ptr<const std::string>> got(4);
    const auto ask = [&](std::size_t slot, const snapshot::ProcessSelection& selection) {
        boost::asio::co_spawn(connection, replies.reply(view, selection),
                              [&got, slot](std::exception_ptr, std::shared_ptr<const std::string> bytes) { got[slot] = bytes; });
    };
    ask(0, twoRows);
    ask(1, twoRows);
    ask(2, threeRows);
    connection.poll(); // all three wait; the first reply is held in its first read
    release.set_value();
    connection.run();
    ASSERT_TRUE(got[0] && got[2]);
    EXPECT_EQ(got[0], got[1]); // one reply, the same bytes
    EXPECT_NE(got[0]->find("/usr/bin/p20"), std::string::npos);
    EXPECT_EQ(got[0]->find("/usr/bin/p30"), std::string::npos);
    EXPECT_NE(got[2]->find("/usr/bin/p30"), std::string::npos);
    EXPECT_EQ(reads, 2 + 3);
    // Once it is sent, a request made later has its reply made anew.
    connection.restart();
    ask(3, twoRows);
    connection.run();
    EXPECT_NE(got[3], got[0]);
    EXPECT_EQ(*got[3], *got[0]);
    pool.join();
}

TEST_F(ProcessesEndpoint, CommandLinesAreForThisOriginOnly) {
    const auto reply = request(port(), "GET", "/shown?sort=pid");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "<absent>");
    EXPECT_NE(reply.body.find("velkaro_server_tests"), std::string::npos); // this test's own command
    const auto refused = request(port(), "GET", "/shown?sort=x");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.header("Access-Control-Allow-Origin"), "<absent>");
}

} // namespace
