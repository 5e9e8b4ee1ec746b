// GET /api/history: which ranges it takes, how it refuses the others, and its gzip coding.
#include "handlers/history_handler.h"
#include "http/content_coding.h"
#include "support/inflate.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

using testing_support::inflated;

TEST(HistoryEndpoint, RangesAndTheirOneLineRefusals) {
    const struct {
        std::string_view query;
        std::string_view name;
        std::optional<std::chrono::steady_clock::duration> span;
        std::string_view refusal;
    } cases[] = {
        {"", "1h", 1h, ""},
        {"range=5m", "5m", 5min, ""},
        {"range=1h", "1h", 1h, ""},
        {"range=24h", "24h", std::nullopt, ""},
        {"range=2h", "", {}, "range must be 5m, 1h or 24h"},
        {"range=", "", {}, "range must be 5m, 1h or 24h"},
        {"range=5M", "", {}, "range must be 5m, 1h or 24h"},
        {"range=5m&range=1h", "", {}, "the only parameter is range=5m, 1h or 24h"},
        {"from=0", "", {}, "the only parameter is range=5m, 1h or 24h"},
    };
    for (const auto& [query, name, span, refusal] : cases) {
        const auto range = handlers::parseHistoryRange(query);
        if (refusal.empty()) {
            ASSERT_TRUE(range) << query;
            EXPECT_EQ(range->name, name);
            EXPECT_EQ(range->span, span) << query;
        } else {
            ASSERT_FALSE(range) << query;
            EXPECT_EQ(range.error(), refusal);
        }
    }
}

TEST(HistoryEndpoint, GzipOnlyWhereTheClientTakesIt) {
    const struct {
        std::string_view header;
        bool gzip;
    } cases[] = {
        {"gzip, deflate, br", true}, {"br;q=1.0, GZIP;q=0.5", true}, {"*", true},     {"x-gzip", true},
        {"", false},                 {"identity", false},            {"gzip;q=0", false}, {"*;q=0.1, gzip;q=0", false},
        {"deflate", false},          {"gzip;q=abc", false},          {"gzipped", false},
    };
    for (const auto& [header, gzip] : cases) EXPECT_EQ(http::acceptsGzip(header), gzip) << header;

    std::string body;
    for (int i = 0; i < 2000; ++i) body += "12.5,";
    const auto member = http::gzipped(body, 4);
    ASSERT_TRUE(member);
    EXPECT_LT(member->size(), body.size() / 20);
    EXPECT_EQ(inflated(*member), body);
    EXPECT_EQ(inflated(*http::gzipped("", 1)), "");
}

TEST(HistoryEndpoint, TheReplyItsHeadersAndItsCoding) {
    const snapshot::HistorySampler sampler(snapshot::CollectorContext{});
    http::Request request;
    request.rawQuery = "range=7d";
    auto response = handlers::historyResponse(sampler, request);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, "400 Bad Request: range must be 5m, 1h or 24h\n");
    EXPECT_EQ(response.get("Access-Control-Allow-Origin"), "*");

    request.rawQuery = "range=24h";
    request.acceptEncoding = "gzip";
    response = handlers::historyResponse(sampler, request);
    EXPECT_EQ(response.status, 200);
    // Too small to be worth packing.
    EXPECT_EQ(response.body, "{\"range\":\"24h\",\"step\":60,\"time\":[],\"series\":{},\"busiest\":[]}\n");
    EXPECT_EQ(response.get("Content-Encoding"), std::nullopt);
    EXPECT_EQ(response.get("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(response.get("Content-Type"), "application/json");
}

// The hour and the day are written on the pool, and come back as the same reply; five minutes and
// a refusal are answered at once.
TEST(HistoryEndpoint, LongRangesAreWrittenOnThePool) {
    const snapshot::HistorySampler sampler(snapshot::CollectorContext{});
    boost::asio::thread_pool pool(1);
    boost::asio::io_context connection;
    const auto handler = handlers::HistoryHandler(sampler, pool.get_executor());
    for (const std::string query : {"range=5m", "range=7d", "range=1h", "range=24h", ""}) {
        http::Request request;
        request.rawQuery = query;
        auto answer = handler(request);
        const bool later = query != "range=5m" && query != "range=7d";
        ASSERT_EQ(std::holds_alternative<boost::asio::awaitable<http::Response>>(answer), later) << query;
        if (!later) continue;
        std::optional<http::Response> reply;
        boost::asio::co_spawn(connection, std::get<boost::asio::awaitable<http::Response>>(std::move(answer)),
                              [&reply](std::exception_ptr, http::Response response) { reply = std::move(response); });
        connection.run();
        connection.restart();
        ASSERT_TRUE(reply) << query;
        EXPECT_EQ(reply->body, handlers::historyResponse(sampler, request).body) << query;
    }
    pool.join();
}

} // namespace
