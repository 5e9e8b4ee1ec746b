// A server on loopback alone, in process: a request that names another host (a page whose name was
// rebound to 127.0.0.1) is refused on every path, a route added later included, before routing;
// requests that name this machine are served. A server on every interface answers any Host.
#include "support/test_server.h"

#include <gtest/gtest.h>

namespace {

namespace asio = boost::asio;
using testing_support::exchangeRaw;
using testing_support::parseResponses;

// The exact body every refused request must carry, compared byte for byte, trailing newline
// included.
const std::string refusal = "403 Forbidden: this server listens on loopback alone and answers only a Host of "
                            "localhost, a name under .localhost or a loopback address\n";
// Each path gets the same handler, so a 403 on any of them can only come from the Host check and
// not from a route that is missing or different.
const std::string paths[] = {"/", "/api/stats", "/metrics", "/api/processes", "/later/added"};

// Every handler answers the body "figures" with the response's default status; the tests read that
// as 200, so a served request is told apart from a refused one.
void serveFigures(testing_support::TestServer& server) {
    for (const auto& path : paths)
        http::handle(server.router, path, [](const http::Request&) -> http::Answer {
            http::Response response;
            response.body = "figures";
            return response;
        });
}

// Sends the raw bytes over one connection to the given address (IPv4 loopback by default) and
// parses everything that comes back; any count other than one throws with the raw reply, so a
// pipelined extra answer or an empty reply fails the test.
testing_support::RawResponse exchangeOne(std::uint16_t port, const std::string& message,
                                         std::string_view address = "127.0.0.1") {
    const auto raw = exchangeRaw(port, message, address);
    const auto responses = parseResponses(raw);
    if (responses.size() != 1) throw std::runtime_error("expected one response, got: " + raw);
    return responses.front();
}

// Builds the smallest HTTP/1.1 request, with Host as its only header; the host text goes out
// verbatim, so tests can vary the port, case and brackets.
testing_support::RawResponse get(std::uint16_t port, const std::string& path, const std::string& host,
                                 std::string_view address = "127.0.0.1") {
    return exchangeOne(port, "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n", address);
}

TEST(LoopbackServer, AnswersOnlyRequestsThatNameThisMachine) {
    testing_support::TestServer server;
    serveFigures(server);
    // The port is read from the server only after start, and every request below goes to it.
    server.start(2, asio::ip::make_address("127.0.0.1"), true);
    const auto port = std::to_string(server.port);
    for (const auto& path : paths) {
        for (const auto& host :
             {"evil.example:" + port, std::string("evil.example"), "localhost.evil.example:" + port}) {
            const auto refused = get(server.port, path, host);
            EXPECT_EQ(refused.status, 403) << path << " " << host;
            EXPECT_EQ(refused.body, refusal);
            EXPECT_EQ(refused.header("Content-Type"), "text/plain; charset=utf-8");
            // A refused connection is closed after the 403 rather than kept for further requests.
            EXPECT_EQ(refused.header("Connection"), "close");
        }
        for (const auto& host :
             {"localhost:" + port, "127.0.0.1:" + port, std::string("LOCALHOST"), "app.localhost:" + port}) {
            const auto served = get(server.port, path, host);
            EXPECT_EQ(served.status, 200) << path << " " << host;
            EXPECT_EQ(served.body, "figures");
        }
    }
    // No Host at all (HTTP/1.0): nothing shows that the request means this machine.
    EXPECT_EQ(exchangeOne(server.port, "GET /api/stats HTTP/1.0\r\n\r\n").status, 403);
    // The same HTTP/1.0 request with a Host of localhost is served, so the 403 above comes from
    // the missing Host and not from the protocol version.
    EXPECT_EQ(exchangeOne(server.port, "GET /api/stats HTTP/1.0\r\nHost: localhost\r\n\r\n").status, 200);
    // The asterisk form of OPTIONS is refused as well, not only requests for a path.
    EXPECT_EQ(exchangeOne(server.port, "OPTIONS * HTTP/1.1\r\nHost: evil.example\r\n\r\n").status, 403);
    // Refused from the head alone: no 100 Continue invites the body, and what is pipelined behind
    // the refusal is not answered.
    const auto raw = exchangeRaw(server.port, "POST /api/stats HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 5\r\n"
                                              "Expect: 100-continue\r\n\r\n"
                                              "GET /api/stats HTTP/1.1\r\nHost: localhost\r\n\r\n");
    const auto responses = parseResponses(raw);
    // Exactly one response: neither an interim 100 nor an answer to the pipelined GET was sent.
    ASSERT_EQ(responses.size(), 1u) << raw;
    EXPECT_EQ(responses.front().status, 403);
}

TEST(LoopbackServer, OnIpv6LoopbackTheBracketedAddressIsThisMachine) {
    testing_support::TestServer server;
    serveFigures(server);
    try {
        // Where the machine has no IPv6 loopback, start throws and the test is skipped instead of
        // failing.
        server.start(2, asio::ip::make_address("::1"), true);
    } catch (const std::exception& error) {
        GTEST_SKIP() << "no IPv6 loopback here: " << error.what();
    }
    const auto port = std::to_string(server.port);
    for (const auto& path : paths) {
        // A bracketed IPv6 literal with a port names this machine.
        EXPECT_EQ(get(server.port, path, "[::1]:" + port, "::1").status, 200) << path;
        EXPECT_EQ(get(server.port, path, "localhost:" + port, "::1").status, 200) << path;
        EXPECT_EQ(get(server.port, path, "evil.example:" + port, "::1").status, 403) << path;
        EXPECT_EQ(get(server.port, path, "::1:" + port, "::1").status, 403) << path; // not a Host's form
    }
}

TEST(LoopbackServer, AServerOnEveryInterfaceAnswersAnyHost) {
    testing_support::TestServer server;
    serveFigures(server);
    // Started with its defaults, the server applies no Host check: a foreign name and a request
    // with no Host are both served.
    server.start();
    for (const auto& path : paths)
        EXPECT_EQ(get(server.port, path, "evil.example:8888").status, 200) << path;
    EXPECT_EQ(exchangeOne(server.port, "GET /api/stats HTTP/1.0\r\n\r\n").status, 200);
}

} // namespace
