// The server, router and embedded file server in process, over real sockets.
#include "handlers/static_files.h"
#include "http/probe.h"
#include "handlers/web_handlers.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using testing_support::exchangeRaw;
using testing_support::parseResponses;
using testing_support::request;

std::string fileBytes(std::string_view name) {
    for (const auto& file : handlers::staticFiles()) {
        if (file.name == name) return std::string(file.bytes);
    }
    return {};
}

class Server : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new testing_support::TestServer;
        http::handle(server->router, "/", *handlers::StaticHandler());
        http::handle(server->router, "/api/stats", [](const http::Request&) -> boost::asio::awaitable<http::Response> {
            http::Response response;
            response.body = "stats";
            co_return response;
        });
        // The stats reply of a snapshot holding a figure JSON cannot carry.
        http::handle(server->router, "/nan-stats", [](const http::Request&) -> http::Answer {
            snapshot::SystemStats stats;
            stats.DiskPercent = std::nan("");
            return handlers::statsResponse(stats);
        });
        // "/hop/N" redirects to "/hop/N-1"; "/hop/0" answers 200.
        http::handle(server->router, "/hop/", [](http::Request request) -> boost::asio::awaitable<http::Response> {
            const int left = std::stoi(request.path.substr(5));
            if (left == 0) co_return http::Response{};
            co_return http::redirect("/hop/" + std::to_string(left - 1));
        });
        server->start();
    }
    static void TearDownTestSuite() { delete server; }
    static inline testing_support::TestServer* server = nullptr;
    std::uint16_t port() const { return server->port; }
};

TEST_F(Server, ServesTheEmbeddedFilesWhole) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"/", "static/index.html", "text/html; charset=utf-8"},
        {"/script.js", "static/script.js", "text/javascript; charset=utf-8"},
        {"/styles.css", "static/styles.css", "text/css; charset=utf-8"},
    };
    for (const auto& [target, file, type] : cases) {
        const auto response = request(port(), "GET", target);
        EXPECT_EQ(response.status, 200) << target;
        EXPECT_EQ(response.body, fileBytes(file)) << target;
        EXPECT_EQ(response.header("Content-Type"), type);
        EXPECT_EQ(response.header("Content-Length"), std::to_string(fileBytes(file).size()));
        EXPECT_EQ(response.header("Accept-Ranges"), "bytes");
        EXPECT_EQ(response.header("Last-Modified"), "<absent>");
        EXPECT_EQ(response.header("ETag"), "<absent>");
        EXPECT_NE(response.header("Date"), "<absent>");
    }
}

TEST_F(Server, RedirectsAndNotFoundFollowTheFileServerRules) {
    const std::tuple<std::string, int, std::string> cases[] = {
        {"/index.html", 301, "./"},
        {"/index.html?a=1", 301, "./?a=1"},
        {"/static/index.html", 301, "./"},
        {"/index.html/", 301, "../index.html"},
        {"/script.js/", 301, "../script.js"},
        {"/script.js/?v=2", 301, "../script.js?v=2"},
        {"//styles.css", 301, "/styles.css"},
        {"/x/../styles.css", 301, "/styles.css"},
        {"/%2e%2e/script.js", 301, "/script.js"},
        {"/api//stats?x=1", 301, "/api/stats?x=1"},
        {"/%0d%0a//x", 301, "/%0D%0A/x"}, // no raw control byte reaches the Location header
        {"/index.html?q=\xff\xfe", 301, "./?q=%FF%FE"}, // found by fuzzing: raw query bytes
        {"/static/", 404, ""},
        {"/favicon.ico", 404, ""},
        {"/api/stats/", 404, ""},
        {"/script.js/x", 404, ""},
    };
    for (const auto& [target, status, location] : cases) {
        const auto response = request(port(), "GET", target);
        EXPECT_EQ(response.status, status) << target;
        if (status == 301) {
            EXPECT_EQ(response.header("Location"), location) << target;
        } else {
            EXPECT_EQ(response.body, "404 page not found\n") << target;
            EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=utf-8");
            EXPECT_EQ(response.header("X-Content-Type-Options"), "nosniff");
        }
    }
}

TEST_F(Server, ExactRouteTakesEveryMethodAndIgnoresTheQuery) {
    EXPECT_EQ(request(port(), "GET", "/api/stats?x=1").body, "stats");
    EXPECT_EQ(request(port(), "DELETE", "/api/stats").body, "stats");
    EXPECT_EQ(request(port(), "POST", "/").body, fileBytes("static/index.html"));
}

TEST_F(Server, HeadSendsHeadersWithoutBody) {
    const auto raw = exchangeRaw(port(), "HEAD /styles.css HTTP/1.1\r\nHost: t\r\n\r\n");
    const auto responses = parseResponses(raw, true);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].status, 200);
    EXPECT_EQ(responses[0].header("Content-Length"), std::to_string(fileBytes("static/styles.css").size()));
    EXPECT_TRUE(raw.ends_with("\r\n\r\n"));
}

TEST_F(Server, ByteRanges) {
    const auto css = fileBytes("static/styles.css");
    const auto size = std::to_string(css.size());

    auto response = request(port(), "GET", "/styles.css", "Range: bytes=0-99\r\n");
    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(response.body, css.substr(0, 100));
    EXPECT_EQ(response.header("Content-Range"), "bytes 0-99/" + size);

    response = request(port(), "GET", "/styles.css", "Range: bytes=0-1,4-5\r\n");
    EXPECT_EQ(response.status, 206);
    const auto boundary = response.header("Content-Type").substr(std::string("multipart/byteranges; boundary=").size());
    EXPECT_EQ(response.body, "--" + boundary + "\r\nContent-Range: bytes 0-1/" + size +
                                 "\r\nContent-Type: text/css; charset=utf-8\r\n\r\n" + css.substr(0, 2) + "\r\n--" +
                                 boundary + "\r\nContent-Range: bytes 4-5/" + size +
                                 "\r\nContent-Type: text/css; charset=utf-8\r\n\r\n" + css.substr(4, 2) + "\r\n--" +
                                 boundary + "--\r\n");

    response = request(port(), "GET", "/styles.css", "Range: bytes=" + size + "-\r\n");
    EXPECT_EQ(response.status, 416);
    EXPECT_EQ(response.header("Content-Range"), "bytes */" + size);

    EXPECT_EQ(request(port(), "GET", "/styles.css", "Range: lines=1-2\r\n").status, 416);
    EXPECT_EQ(request(port(), "GET", "/styles.css", "Range: bytes=0-,0-\r\n").body, css); // more than the file
    EXPECT_EQ(request(port(), "GET", "/styles.css", "Range: bytes=0-9\r\nIf-Range: \"x\"\r\n").status, 200);
    EXPECT_EQ(request(port(), "GET", "/styles.css", "Range: bytes=10-999999\r\n").body, css.substr(10));
}

TEST_F(Server, KeepsConnectionsAliveAndDiscardsBodies) {
    const auto raw = exchangeRaw(port(), "POST /api/stats HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
                                         "5\r\nhello\r\n0\r\n\r\n"
                                         "POST /api/stats HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc"
                                         "GET /api/stats HTTP/1.1\r\nHost: t\r\n\r\n");
    const auto responses = parseResponses(raw);
    ASSERT_EQ(responses.size(), 3u) << raw;
    for (const auto& response : responses) EXPECT_EQ(response.body, "stats");

    const auto old = parseResponses(exchangeRaw(port(), "GET /api/stats HTTP/1.0\r\n\r\nGET / HTTP/1.0\r\n\r\n"));
    ASSERT_EQ(old.size(), 1u); // HTTP/1.0 closes after one reply
    EXPECT_EQ(old[0].statusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(old[0].header("Connection"), "<absent>");
}

TEST_F(Server, RefusesBrokenRequestsAndCloses) {
    const std::pair<std::string, int> cases[] = {
        {"garbage\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\n\r\n", 400}, // no Host
        {"GET / HTTP/2.0\r\nHost: t\r\n\r\n", 505},
        {"GET /a b HTTP/1.1\r\nHost: t\r\n\r\n", 400}, // a blank inside the target
        {"GET / HTTP/1.x\r\nHost: t\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"GET /%zz HTTP/1.1\r\nHost: t\r\n\r\n", 400},
        {"CONNECT example.test:443 HTTP/1.1\r\nHost: example.test:443\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: t\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", 431},
    };
    for (const auto& [raw, status] : cases) {
        const auto responses = parseResponses(exchangeRaw(port(), raw + "GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
        ASSERT_EQ(responses.size(), 1u) << raw.substr(0, 40);
        EXPECT_EQ(responses[0].status, status) << raw.substr(0, 40);
    }
    EXPECT_EQ(request(port(), "OPTIONS", "*").status, 200);
}

TEST_F(Server, StatsThatCannotBeEncodedGoOutAsTheTextErrorWhole) {
    const auto raw = exchangeRaw(port(), "GET /nan-stats HTTP/1.1\r\nHost: t\r\n\r\n");
    const auto responses = parseResponses(raw);
    ASSERT_EQ(responses.size(), 1u) << raw;
    const auto& reply = responses[0];
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 500 Internal Server Error");
    const std::vector<std::pair<std::string, std::string>> head(reply.headers.begin(), reply.headers.end() - 1);
    EXPECT_EQ(head, (std::vector<std::pair<std::string, std::string>>{
                        {"Access-Control-Allow-Origin", "*"},
                        {"Access-Control-Allow-Methods", "GET"},
                        {"Content-Type", "text/plain; charset=utf-8"},
                        {"X-Content-Type-Options", "nosniff"},
                        {"Content-Length", "53"},
                    }));
    EXPECT_EQ(reply.headers.back().first, "Date");
    EXPECT_EQ(reply.body, "Failed to encode stats: json: unsupported value: NaN\n");
    EXPECT_EQ(raw.find('{'), std::string::npos); // no part of the JSON
}

TEST(Probe, GivesUpAfterItsTimeOutOnAServerThatNeverAnswers) {
    using namespace std::chrono;
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    boost::asio::ip::tcp::socket accepted(io);
    silent.async_accept(accepted, [](boost::system::error_code) {}); // accepts, then reads and writes nothing
    std::jthread serving([&] { io.run(); });
    const auto start = steady_clock::now();
    const auto status = http::fetchStatus("http://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/",
                                          3s, 10);
    const auto waited = duration_cast<milliseconds>(steady_clock::now() - start);
    io.stop();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "context deadline exceeded");
    EXPECT_GE(waited, 2900ms);
    EXPECT_LT(waited, 10s);
}

TEST_F(Server, ProbeFollowsAtMostTenRequests) {
    using namespace std::chrono_literals;
    const auto base = "http://127.0.0.1:" + std::to_string(port());
    EXPECT_EQ(http::fetchStatus(base + "/", 3s, 10), 200);
    EXPECT_EQ(http::fetchStatus(base + "/hop/9", 3s, 10), 200); // nine redirects, ten requests
    EXPECT_FALSE(http::fetchStatus(base + "/hop/10", 3s, 10));  // a tenth redirect in a row
    EXPECT_EQ(http::fetchStatus(base + "/favicon.ico", 3s, 10), 404);
    EXPECT_EQ(http::fetchStatus("http://localhost:" + std::to_string(port()) + "/index.html", 3s, 10), 200);
    EXPECT_FALSE(http::fetchStatus("http://127.0.0.1:1/", 3s, 10)); // nothing listens there
}

} // namespace
