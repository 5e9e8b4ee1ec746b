// The server, router and embedded file server in process, over real sockets; the time limits with
// short values.
#include "handlers/static_files.h"
#include "http/probe.h"
#include "handlers/web_handlers.h"
#include "support/test_server.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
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

    // Up to 16 parts are sent as asked; more go out as the whole file, however small each part.
    const auto parts = [](int count, std::string_view part) {
        std::string header = "Range: bytes=";
        for (int i = 0; i < count; ++i) header += (i == 0 ? "" : ",") + std::string(part);
        return header + "\r\n";
    };
    response = request(port(), "GET", "/styles.css", parts(16, "-1"));
    EXPECT_EQ(response.status, 206);
    std::size_t partCount = 0;
    for (auto at = response.body.find("Content-Range: "); at != std::string::npos; at = response.body.find("Content-Range: ", at + 1))
        ++partCount;
    EXPECT_EQ(partCount, 16u);
    for (const int count : {17, 9000}) {
        response = request(port(), "GET", "/styles.css", parts(count, "-1"));
        EXPECT_EQ(response.status, 200) << count;
        EXPECT_TRUE(response.body == css) << count; // the whole file, and nothing printed of it
    }
}

TEST_F(Server, KeepsConnectionsAliveAndDiscardsBodies) {
    const auto raw = exchangeRaw(port(), "POST /api/stats HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: Chunked\r\n\r\n"
                                         "5\r\nhello\r\n0\r\n\r\n"
                                         "POST /api/stats HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc"
                                         "POST /api/stats HTTP/1.1\r\nHost: t\r\nContent-Length: 65536\r\n\r\n" +
                                         std::string(65536, 'x') +
                                         "POST /api/stats HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
                                         "8000\r\n" + std::string(0x8000, 'y') + "\r\n8000\r\n" + std::string(0x8000, 'y') +
                                         "\r\n0\r\n\r\n"
                                         "GET /api/stats HTTP/1.1\r\nHost: t\r\n\r\n");
    const auto responses = parseResponses(raw);
    ASSERT_EQ(responses.size(), 5u) << raw.substr(0, 200);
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
        {"GET / HTTP/1.1\r\nHost: t\r\nHost: u\r\n\r\n", 400},
        // A body framed in a way the server does not read would be taken for the next request.
        {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
        {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 501},
        {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
        {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: xchunked\r\n\r\n", 501},
        {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n0\r\n\r\n", 400},
        // Bodies: at most 64 KiB, refused before any of it is read (and no 100 Continue first).
        {"POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 65537\r\n\r\n", 413},
        {"POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 99999999999\r\nExpect: 100-continue\r\n\r\n", 413},
        {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n10001\r\n", 413},
    };
    for (const auto& [raw, status] : cases) {
        const auto responses = parseResponses(exchangeRaw(port(), raw + "GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
        ASSERT_EQ(responses.size(), 1u) << raw.substr(0, 60);
        EXPECT_EQ(responses[0].status, status) << raw.substr(0, 60);
        EXPECT_EQ(responses[0].header("Connection"), raw.find("HTTP/1.0") == std::string::npos ? "close" : "<absent>");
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
    const auto outcome = http::probe("http://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/", 3s, 10);
    const auto waited = duration_cast<milliseconds>(steady_clock::now() - start);
    io.stop();
    EXPECT_TRUE(outcome.timedOut);
    EXPECT_EQ(outcome.stage, http::ProbeOutcome::Stage::exchanging);
    EXPECT_EQ(outcome.detail, "context deadline exceeded");
    EXPECT_GE(waited, 2900ms);
    EXPECT_LT(waited, 10s);
}

TEST_F(Server, ProbeFollowsAtMostTenRequests) {
    using namespace std::chrono_literals;
    const auto base = "http://127.0.0.1:" + std::to_string(port());
    const auto statusOf = [](const http::ProbeOutcome& outcome) {
        return outcome.stage == http::ProbeOutcome::Stage::answered ? outcome.status : 0;
    };
    EXPECT_EQ(statusOf(http::probe(base + "/", 3s, 10)), 200);
    EXPECT_EQ(statusOf(http::probe(base + "/hop/9", 3s, 10)), 200); // nine redirects, ten requests
    const auto looping = http::probe(base + "/hop/10", 3s, 10);     // a tenth redirect in a row
    EXPECT_EQ(statusOf(looping), 0);
    EXPECT_EQ(http::probeFailureReason(looping), "readiness check failed: HTTP exchange failed: stopped after 10 redirects");
    EXPECT_EQ(statusOf(http::probe(base + "/favicon.ico", 3s, 10)), 404);
    EXPECT_EQ(statusOf(http::probe("http://localhost:" + std::to_string(port()) + "/index.html", 3s, 10)), 200);
    const auto refused = http::probe("http://127.0.0.1:1/", 3s, 10); // nothing listens there
    EXPECT_EQ(refused.stage, http::ProbeOutcome::Stage::connecting);
    EXPECT_FALSE(refused.timedOut);
    EXPECT_EQ(http::probeFailureReason(refused), "readiness check failed: could not connect: Connection refused");
}

// The time limits, scaled down: a head within 1 s, 2 s idle between requests, 1 s without progress
// on a body or a reply.
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr http::TimeLimits shortLimits{1s, 2s, 1s, 1s};
// Only lower bounds are exact (nothing may be cut early); closing may lag by scheduling, never by this much.
constexpr auto lag = 1500ms;
constexpr auto earlyTolerance = 100ms;

class TimeLimits : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new LimitedServer;
        http::handle(server->router, "/", *handlers::StaticHandler());
        // Takes longer than any limit: the handler's own time is never limited.
        http::handle(server->router, "/slow", [](const http::Request&) -> asio::awaitable<http::Response> {
            asio::steady_timer wait(co_await asio::this_coro::executor, 2500ms);
            co_await wait.async_wait(asio::use_awaitable);
            http::Response response;
            response.body = "slow";
            co_return response;
        });
        server->start();
    }
    static void TearDownTestSuite() { delete server; }

    struct LimitedServer {
        asio::io_context io;
        http::Router router;
        std::uint16_t port = 0;
        std::vector<std::jthread> threads;
        void start() {
            auto acceptor = http::listen(io.get_executor(), 0, asio::ip::make_address("127.0.0.1"));
            if (!acceptor) throw std::runtime_error(acceptor.error());
            port = acceptor->local_endpoint().port();
            asio::co_spawn(io, http::serve(std::move(*acceptor), router, shortLimits), asio::detached);
            for (int i = 0; i < 2; ++i)
                threads.emplace_back([this] { io.run(); });
        }
        ~LimitedServer() {
            io.stop();
            threads.clear();
        }
    };
    static inline LimitedServer* server = nullptr;

public:
    // A raw client that times what the server does.
    struct Client {
        asio::io_context io;
        tcp::socket socket{io};
        std::string received;
        boost::system::error_code endedWith; // how the server ended the connection, once it did
        explicit Client(std::uint16_t port) { socket.connect({asio::ip::make_address("127.0.0.1"), port}); }

        // False once the server has closed the connection.
        bool send(std::string_view bytes) {
            boost::system::error_code ec;
            asio::write(socket, asio::buffer(bytes.data(), bytes.size()), ec);
            return !ec;
        }
        void trickle(std::string_view bytes, Clock::duration pause) {
            for (const char c : bytes) {
                if (!send(std::string_view(&c, 1))) return;
                std::this_thread::sleep_for(pause);
            }
        }
        // Reads until a whole response has arrived (bodies by Content-Length) or the server closes.
        std::optional<testing_support::RawResponse> response(Clock::duration wait = 5s) {
            const auto deadline = Clock::now() + wait;
            while (Clock::now() < deadline) {
                const auto responses = testing_support::parseResponses(received);
                if (!responses.empty() && received.size() >= responseSize(responses.front())) {
                    received.erase(0, responseSize(responses.front()));
                    return responses.front();
                }
                if (!readSome(deadline - Clock::now())) break;
            }
            return std::nullopt;
        }
        // How long it took the server to close the connection, measured from `since`; nullopt if
        // it was still open after the wait.
        std::optional<Clock::duration> closedAfter(Clock::time_point since, Clock::duration wait) {
            const auto deadline = Clock::now() + wait;
            while (Clock::now() < deadline) {
                if (!readSome(deadline - Clock::now())) return Clock::now() - since;
            }
            return std::nullopt;
        }

    private:
        static std::size_t responseSize(const testing_support::RawResponse& response) {
            std::size_t size = response.statusLine.size() + 4 + response.body.size();
            for (const auto& [name, value] : response.headers)
                size += name.size() + value.size() + 4;
            return size;
        }
        // False when the connection ended (or the wait passed: the caller checks the clock).
        bool readSome(Clock::duration wait) {
            bool ended = false;
            char chunk[65536];
            socket.async_read_some(asio::buffer(chunk), [&](boost::system::error_code ec, std::size_t read) {
                received.append(chunk, read);
                ended = static_cast<bool>(ec);
                if (ec) endedWith = ec;
            });
            io.restart();
            if (io.run_for(wait) == 0) {
                socket.cancel();
                io.restart();
                io.run();
                return true;
            }
            return !ended;
        }
    };
};

TEST_F(TimeLimits, FirstHeadMustArriveWithinTheLimitOfTheConnectionsStart) {
    // Silent, and trickling a head that starts in time but is not complete in time: both closed
    // without an answer about 1 s after the connection opened, however the bytes come.
    struct Case {
        bool sends;
        Clock::duration silence, pause;
    };
    const Case cases[] = {{false, 0s, 0s}, {true, 0s, 200ms}, {true, 600ms, 100ms}};
    for (const auto& [sends, silence, pause] : cases) {
        Client client(server->port);
        const auto start = Clock::now();
        std::jthread sender([&] {
            if (!sends) return;
            std::this_thread::sleep_for(silence);
            client.trickle("GET / HTTP/1.1\r\nHost: t\r\n\r\n", pause);
        });
        const auto closed = client.closedAfter(start, 4s);
        ASSERT_TRUE(closed) << "sends " << sends << ", silence " << silence.count();
        EXPECT_GE(*closed, shortLimits.head - earlyTolerance);
        EXPECT_LT(*closed, shortLimits.head + lag);
        EXPECT_EQ(client.received, "");
    }
}

TEST_F(TimeLimits, KeptAliveConnectionWaitsTheIdleLimitThenGivesTheHeadItsOwn) {
    Client client(server->port);
    ASSERT_TRUE(client.send("GET /styles.css HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_TRUE(client.response());
    // 1.5 s idle (beyond the head limit, within the idle one), then a head taking 0.8 s: answered,
    // since the head's limit starts with its first byte.
    std::this_thread::sleep_for(1500ms);
    client.trickle("GET /script.js HTTP/1.1\r\nHost: t\r\n", 0ms);
    std::this_thread::sleep_for(800ms);
    ASSERT_TRUE(client.send("\r\n"));
    const auto second = client.response();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 200);
    // Then nothing: closed after the idle limit.
    const auto closed = client.closedAfter(Clock::now(), 5s);
    ASSERT_TRUE(closed);
    EXPECT_GE(*closed, shortLimits.idle - earlyTolerance);
    EXPECT_LT(*closed, shortLimits.idle + lag);
}

// A refused client is heard out for at most the shortest limit and 1 MiB: one that neither closes
// nor stops sending cannot keep the connection by being refused. (The refusal's end shows as the
// server's FIN at once; the close itself shows when a write is answered with a reset.)
TEST_F(TimeLimits, ARefusedClientIsHeardOutOnlySoLong) {
    {
        Client trickling(server->port);
        ASSERT_TRUE(trickling.send("garbage\r\n\r\n"));
        const auto refused = trickling.response();
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 400);
        const auto since = Clock::now();
        trickling.trickle(std::string(100, 'x'), 100ms);
        EXPECT_LT(Clock::now() - since, shortLimits.head + lag) << "a trickling refused client kept its connection";
    }
    Client endless(server->port);
    constexpr std::size_t offered = 64 * 1024 * 1024;
    std::size_t sent = 0;
    std::jthread sender([&] {
        if (!endless.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 99999999\r\n\r\n")) return;
        const std::string piece(64 * 1024, 'x');
        while (sent < offered && endless.send(piece)) sent += piece.size();
    });
    const auto refused = endless.response();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 413);
    EXPECT_TRUE(endless.closedAfter(Clock::now(), 5s));
    sender.join();
    EXPECT_LT(sent, offered / 2) << "taken far beyond 1 MiB"; // what the sockets' buffers hold, besides
}

TEST_F(TimeLimits, NeverCutAConnectionThatKeepsAskingNorAWaitingHandler) {
    // Like a dashboard, on a faster beat: a request every 0.4 s for longer than every limit, one of
    // them to a handler that takes longer than every limit.
    Client client(server->port);
    const auto start = Clock::now();
    for (int i = 0; Clock::now() - start < 4s; ++i) {
        const std::string target = i == 3 ? "/slow" : "/";
        ASSERT_TRUE(client.send("GET " + target + " HTTP/1.1\r\nHost: t\r\n\r\n")) << i;
        const auto answer = client.response();
        ASSERT_TRUE(answer) << "request " << i << " after " << (Clock::now() - start).count() / 1000000 << " ms";
        EXPECT_EQ(answer->status, 200);
        std::this_thread::sleep_for(400ms);
    }
}

TEST_F(TimeLimits, TheBodyMustArriveWithinItsLimitOfTheHeadsEnd) {
    // 50 bytes: trickled over 0.8 s they are in time; over 2 s they are not, though no second of it
    // passes without a byte.
    struct Case {
        Clock::duration pause;
        bool served;
    };
    for (const auto& [pause, served] : {Case{160ms, true}, Case{400ms, false}}) {
        Client client(server->port);
        ASSERT_TRUE(client.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 50\r\n\r\n"));
        const auto start = Clock::now();
        std::jthread sender([&] {
            for (int i = 0; i < 5; ++i) {
                std::this_thread::sleep_for(pause);
                if (!client.send(std::string(10, 'x'))) return;
            }
        });
        if (served) {
            const auto answer = client.response();
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 200);
        } else {
            const auto closed = client.closedAfter(start, 4s);
            ASSERT_TRUE(closed);
            EXPECT_GE(*closed, shortLimits.body - earlyTolerance);
            EXPECT_LT(*closed, shortLimits.body + lag);
            EXPECT_EQ(client.received, "");
        }
    }
}

TEST_F(TimeLimits, AClientThatStopsReadingIsDropped) {
    // Many pipelined requests whose replies far exceed the socket buffers, and no reading: the
    // server's write stalls, and after the limit it gives up the connection.
    Client client(server->port);
    client.socket.set_option(asio::socket_base::receive_buffer_size(4096));
    constexpr int sent = 1000;
    std::string requests;
    for (int i = 0; i < sent; ++i)
        requests += "GET /styles.css HTTP/1.1\r\nHost: t\r\n\r\n";
    std::jthread sender([&] { client.send(requests); });
    std::this_thread::sleep_for(shortLimits.send + lag);
    const auto closed = client.closedAfter(Clock::now(), 10s);
    ASSERT_TRUE(closed) << "still open after reading " << client.received.size() << " bytes";
    EXPECT_LT(testing_support::parseResponses(client.received).size(), static_cast<std::size_t>(sent));
}

// The head's limit holds over the whole head, whether it comes in one write, in pieces that end
// inside a line, or as many short lines.
TEST_F(Server, HeadsUpToTheLimitAreServedAndLargerOnesRefused) {
    const std::string start = "GET / HTTP/1.1\r\nHost: t\r\n";
    const auto oneLongLine = [&](std::size_t size) {
        return start + "X: " + std::string(size - start.size() - 7, 'a') + "\r\n\r\n";
    };
    const auto shortLines = [&](std::size_t size) {
        auto head = start;
        while (head.size() + 4 + 2 + 4 < size) head += "a:\r\n";
        return head + "b:" + std::string(size - head.size() - 6, 'c') + "\r\n\r\n";
    };
    struct Case {
        std::size_t size;
        std::size_t piece; // 0: in one write
        bool shortLines;
        int status;
    };
    const Case cases[] = {
        {65536, 0, false, 200}, {65537, 0, false, 431}, {65536, 0, true, 200},    {65537, 0, true, 431},
        {65536, 4093, false, 200}, {65537, 4093, false, 431}, {65536, 4093, true, 200}, {65537, 4093, true, 431},
    };
    for (const auto& [size, piece, lines, status] : cases) {
        const auto head = lines ? shortLines(size) : oneLongLine(size);
        ASSERT_EQ(head.size(), size);
        TimeLimits::Client client(port());
        client.socket.set_option(tcp::no_delay(true));
        for (std::size_t at = 0; at < head.size(); at += piece == 0 ? head.size() : piece) {
            if (!client.send(std::string_view(head).substr(at, piece == 0 ? head.size() : piece))) break;
            if (piece != 0) std::this_thread::sleep_for(2ms);
        }
        const auto answer = client.response();
        ASSERT_TRUE(answer) << size << " in pieces of " << piece;
        EXPECT_EQ(answer->status, status) << size << " in pieces of " << piece << (lines ? ", short lines" : "");
    }
}

// A head streamed without end, each piece stopping inside a line, is refused once it passes the
// limit, long before the head's time limit and without the server holding what was sent.
TEST_F(Server, AnEndlessHeadIsRefusedAtTheLimit) {
    TimeLimits::Client client(port());
    std::jthread sender([&] {
        if (!client.send("GET / HTTP/1.1\r\nHost: x\r\na:\r")) return;
        std::string piece;
        while (piece.size() < 4096) piece += "\na:\r";
        for (int i = 0; i < 1024; ++i) {
            if (!client.send(piece)) return;
        }
    });
    const auto answer = client.response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 431);
    EXPECT_TRUE(client.closedAfter(Clock::now(), 5s));
}

// A refused client may already be sending more than the server reads (the body of a request too
// large, the rest of a head too long), and so may one pipelining behind a last reply. Closing a
// socket with bytes unread sends a reset, which can overtake the reply (a Windows client drops what
// it had received, and the sender's next write fails): the server drops what still comes until the
// client closes, and the connection ends in a plain close.
TEST_F(Server, AClientStillSendingGetsTheLastReplyAndAClose) {
    const auto repeated = [](std::string_view piece, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) text += piece;
        return text;
    };
    const struct {
        std::string sent;
        int status;
    } cases[] = {
        {"POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 900000\r\n\r\n" + std::string(900000, 'x'), 413},
        {"GET / HTTP/1.1\r\nHost: t\r\nX: " + std::string(900000, 'a') + "\r\n\r\n", 431},
        {"garbage\r\n\r\n" + std::string(900000, 'y'), 400},
        // Not refused, but the last reply: what is pipelined behind it is not read either.
        {"GET / HTTP/1.0\r\n\r\n" + repeated("GET / HTTP/1.1\r\nHost: t\r\n\r\n", 30000), 200},
    };
    for (const auto& [sent, status] : cases) {
        TimeLimits::Client client(port());
        bool sentWhole = false;
        std::jthread sender([&] {
            sentWhole = client.send(sent);
            if (sentWhole) client.socket.shutdown(tcp::socket::shutdown_send);
        });
        const auto answer = client.response();
        ASSERT_TRUE(answer) << status;
        EXPECT_EQ(answer->status, status);
        EXPECT_TRUE(client.closedAfter(Clock::now(), 5s)) << status;
        sender.join();
        EXPECT_TRUE(sentWhole) << status << ": the server reset the connection";
        EXPECT_EQ(client.endedWith, asio::error::eof) << status << ": " << client.endedWith.message();
    }
}

// A client that asks to hear first is told to go on before it sends the body, then answered.
TEST_F(Server, AClientExpectingContinueHearsItBeforeSendingTheBody) {
    TimeLimits::Client client(port());
    ASSERT_TRUE(client.send("POST /api/stats HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
    const auto goOn = client.response();
    ASSERT_TRUE(goOn);
    EXPECT_EQ(goOn->statusLine, "HTTP/1.1 100 Continue");
    EXPECT_TRUE(goOn->headers.empty());
    ASSERT_TRUE(client.send("hello"));
    const auto answer = client.response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "stats");
}

// A graceful stop, as the Windows service does it: accepting ends at once, the reply under way
// still goes out (with the connection closed after it), and the count of replies returns to zero.
TEST(GracefulStop, StopsAcceptingAndLetsTheReplyUnderWayFinish) {
    asio::io_context io(1);
    http::Router router;
    http::handle(router, "/slow", [](const http::Request&) -> asio::awaitable<http::Response> {
        asio::steady_timer wait(co_await asio::this_coro::executor, 800ms);
        co_await wait.async_wait(asio::use_awaitable);
        http::Response response;
        response.body = "finished";
        co_return response;
    });
    auto acceptor = http::listen(io.get_executor(), 0, asio::ip::make_address("127.0.0.1"));
    ASSERT_TRUE(acceptor);
    const auto port = acceptor->local_endpoint().port();
    http::Activity activity;
    asio::cancellation_signal stopAccepting;
    bool servingEnded = false;
    asio::co_spawn(io, http::serve(std::move(*acceptor), router, {io.get_executor()}, {}, &activity),
                   asio::bind_cancellation_slot(stopAccepting.slot(), [&](std::exception_ptr) { servingEnded = true; }));
    std::jthread thread([&] { io.run_for(10s); });

    TimeLimits::Client client(port);
    ASSERT_TRUE(client.send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n"));
    for (int i = 0; i < 100 && activity.replying.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(activity.replying.load(), 1);

    activity.stopping = true;
    asio::post(io, [&] { stopAccepting.emit(asio::cancellation_type::terminal); });
    std::this_thread::sleep_for(100ms);
    asio::io_context other;
    tcp::socket late(other);
    boost::system::error_code refused;
    late.connect({asio::ip::make_address("127.0.0.1"), port}, refused);
    EXPECT_TRUE(refused) << "a connection was still accepted after the stop";

    const auto answer = client.response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "finished");
    EXPECT_EQ(answer->header("Connection"), "close");
    EXPECT_TRUE(client.closedAfter(Clock::now(), 2s));
    EXPECT_EQ(activity.replying.load(), 0);
    io.stop();
    thread.join();
    EXPECT_TRUE(servingEnded);
}

} // namespace
