// GET /api/processes in process on the machine's own processes: its refusals, who may read it,
// concurrent requests sharing one walk, and the rates of a later request running from the earlier
// one's listing without a sample of their own.
#include "handlers/web_handlers.h"
#include "support/test_server.h"

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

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
