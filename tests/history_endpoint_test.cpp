// GET /api/history: which ranges it takes, how it refuses the others, and its gzip coding.
#include "handlers/history_handler.h"
#include "snapshot/history_json.h"
#include "snapshot/history_series.h"
#include "http/content_coding.h"
#include "support/inflate.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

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

// The deflaters are kept between replies: each reply must still be a member of its own text
// alone, the same bytes whatever came before it, on one thread or several at once.
TEST(HistoryEndpoint, KeptDeflatersGzipEachTextAlone) {
    const auto textOf = [](int seed, int lines) {
        std::string text;
        for (int i = 0; i < lines; ++i) text += "node_series{seed=\"" + std::to_string(seed) + "\",i=\"" + std::to_string(i) + "\"} 1\n";
        return text;
    };
    const auto first = textOf(1, 2000), second = textOf(2, 30);
    const auto alone = http::gzipped(first, 1);
    ASSERT_TRUE(alone);
    for (const int level : {1, 4, 1, 4}) {
        const auto other = http::gzipped(second, level);
        ASSERT_TRUE(other);
        EXPECT_EQ(inflated(*other), second) << level;
        const auto again = http::gzipped(first, 1);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *alone) << "after level " << level;
    }
    EXPECT_FALSE(http::gzipped(first, 0));
    EXPECT_FALSE(http::gzipped(first, 10));

    std::vector<std::string> wrong(4);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 25; ++i) {
                    const auto text = textOf(100 * t + i, 50 + 40 * i);
                    const auto member = http::gzipped(text, 1 + 3 * (i % 2));
                    if (!member || inflated(*member) != text) wrong[static_cast<std::size_t>(t)] += std::to_string(i) + " ";
                }
            });
    }
    for (const auto& replies : wrong) EXPECT_EQ(replies, "");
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
    EXPECT_EQ(response.body, "{\"range\":\"24h\",\"step\":60,\"time\":[],\"series\":{},\"kinds\":{},\"busiest\":[]}\n");
    EXPECT_EQ(response.get("Content-Encoding"), std::nullopt);
    EXPECT_EQ(response.get("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(response.get("Content-Type"), "application/json");
}

// Each series comes with its kind, device and unit from the table that named it, so the page
// never takes a name apart; a device may hold dots of its own (a VLAN), and a disk may be called
// "system" without being the system disk's share.
TEST(HistoryEndpoint, TheReplyDescribesEachSeriesByItsKind) {
    using snapshot::SeriesKind;
    using snapshot::seriesName;
    snapshot::HistoryTable table;
    table.wallMilliseconds = {1000};
    table.busiest.resize(1);
    for (const auto& name : {seriesName(SeriesKind::cpu), seriesName(SeriesKind::cpu, "0"),
                             seriesName(SeriesKind::memoryUsed), seriesName(SeriesKind::load15),
                             seriesName(SeriesKind::netReceive, "eth0.100"), seriesName(SeriesKind::diskRead, "system"),
                             seriesName(SeriesKind::systemDiskPercent), seriesName(SeriesKind::diskBusy, "nvme0n1")})
        table.columns.push_back({name, {1.0}, {}, {}});
    const auto body = snapshot::encodeHistory(table, "5m", 3);
    const auto from = body.find(",\"kinds\":");
    ASSERT_NE(from, std::string::npos) << body;
    EXPECT_EQ(body.substr(from, body.find(",\"busiest\":") - from),
              ",\"kinds\":{\"cpu\":{\"kind\":\"cpu\",\"unit\":\"percent\"},"
              "\"cpu.0\":{\"kind\":\"cpu\",\"device\":\"0\",\"unit\":\"percent\"},"
              "\"memory.used\":{\"kind\":\"memory.used\",\"unit\":\"bytes\"},"
              "\"load15\":{\"kind\":\"load15\",\"unit\":\"load\"},"
              "\"net.rx.eth0.100\":{\"kind\":\"net.rx\",\"device\":\"eth0.100\",\"unit\":\"bytes/s\"},"
              "\"disk.read.system\":{\"kind\":\"disk.read\",\"device\":\"system\",\"unit\":\"bytes/s\"},"
              "\"disk.system\":{\"kind\":\"disk.system\",\"unit\":\"percent\"},"
              "\"disk.busy.nvme0n1\":{\"kind\":\"disk.busy\",\"device\":\"nvme0n1\",\"unit\":\"percent\"}}");

    // Every kind, with and without a device, reads back as made; a name no kind makes has no reading.
    for (const auto& entry : snapshot::seriesKinds()) {
        for (const std::string_view device : {"", "sda", "a.b"}) {
            const auto name = seriesName(entry.kind, device);
            const auto description = snapshot::describeSeries(name);
            ASSERT_TRUE(description) << entry.name;
            EXPECT_EQ(description->kind, entry.name);
            EXPECT_EQ(description->device, device);
            EXPECT_EQ(description->unit, entry.unit);
        }
        // A kind named as another kind with a dot after it would give its names two readings.
        for (const auto& other : snapshot::seriesKinds())
            EXPECT_FALSE(other.name.starts_with(std::string(entry.name) + ".")) << other.name;
    }
    for (const std::string_view stranger : {"", "gpu", "cpu.", "net", "disk.readx.sda", "memory"})
        EXPECT_FALSE(snapshot::describeSeries(stranger)) << stranger;
}

// A reply handed back as a task, awaited on a connection's own context.
http::Response awaited(http::Answer answer) {
    boost::asio::io_context connection;
    std::optional<http::Response> reply;
    boost::asio::co_spawn(connection, std::get<boost::asio::awaitable<http::Response>>(std::move(answer)),
                          [&reply](std::exception_ptr, http::Response response) { reply = std::move(response); });
    connection.run();
    return std::move(*reply);
}

// Each range and coding is written once per point, on the pool, and its bytes are then sent to
// every request until the next point, which brings new bytes; a refusal is answered at once.
TEST(HistoryEndpoint, EachRangeIsWrittenOncePerPointAndSharedUntilTheNext) {
    boost::asio::thread_pool pool(2);
    snapshot::HistorySampler sampler(snapshot::CollectorContext{});
    const auto handler = handlers::HistoryHandler(sampler, pool.get_executor());
    const auto ask = [&](std::string query, std::string coding = "") {
        http::Request request;
        request.rawQuery = std::move(query);
        request.acceptEncoding = std::move(coding);
        return handler(request);
    };
    auto refused = ask("range=7d");
    ASSERT_TRUE(std::holds_alternative<http::Response>(refused));
    EXPECT_EQ(std::get<http::Response>(refused).status, 400);

    std::map<std::string, std::shared_ptr<const std::string>> first;
    for (const std::string query : {"range=5m", "range=1h", "range=24h", ""}) {
        auto made = ask(query);
        if (query.empty()) { // the hour again: already made
            ASSERT_TRUE(std::holds_alternative<http::Response>(made));
            EXPECT_EQ(std::get<http::Response>(made).sharedBody, first["range=1h"]);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<boost::asio::awaitable<http::Response>>(made)) << query;
        const auto reply = awaited(std::move(made));
        http::Request fresh;
        fresh.rawQuery = query;
        EXPECT_EQ(reply.content(), handlers::historyResponse(sampler, fresh).body) << query;
        EXPECT_EQ(reply.get("Access-Control-Allow-Origin"), "*");
        first[query] = reply.sharedBody;
        // The next request before a point: the same bytes, at once.
        auto again = ask(query);
        ASSERT_TRUE(std::holds_alternative<http::Response>(again)) << query;
        EXPECT_EQ(std::get<http::Response>(again).sharedBody, reply.sharedBody) << query;
    }
    // The gzip coding is a reply of its own (too small here to be packed).
    const auto coded = awaited(ask("range=1h", "gzip"));
    EXPECT_NE(coded.sharedBody, first["range=1h"]);
    EXPECT_EQ(coded.content(), *first["range=1h"]);

    // After a point the stored bytes are old: the next request has them written anew.
    sampler.start(pool.get_executor(), 20ms);
    for (int wait = 0; wait < 3000 && sampler.pointsTaken() == 0; ++wait) std::this_thread::sleep_for(10ms);
    ASSERT_GT(sampler.pointsTaken(), 0u);
    auto after = ask("range=5m");
    ASSERT_TRUE(std::holds_alternative<boost::asio::awaitable<http::Response>>(after));
    const auto renewed = awaited(std::move(after));
    EXPECT_NE(renewed.content(), *first["range=5m"]);
    EXPECT_NE(renewed.content().find("\"time\":[1"), std::string_view::npos) << renewed.content();
    pool.stop();
    pool.join();
}

} // namespace
