// Pure pieces of the HTTP layer and the log line.
#include "console/log.h"
#include "http/byte_ranges.h"
#include "http/clean_path.h"
#include "http/connection_crowd.h"
#include "http/file_server.h"
#include "http/probe.h"
#include "http/probe_verdict.h"
#include "http/http_date.h"
#include "http/loopback_hosts.h"
#include "http/server.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

namespace {

// Memory goes back once at least half of a crowd has left, and only a crowd worth the heap's walk.
TEST(ConnectionCrowd, GivesBackAtEachHalvingOfACrowd) {
    const struct {
        std::size_t peak, live;
        bool givesBack;
    } cases[] = {
        {10000, 5000, true}, {10000, 5001, false}, {10000, 0, true}, {256, 128, true},
        {255, 128, false}, // not yet half
        {200, 100, false}, // half, but only 100 gone
        {0, 0, false},     {1000, 1000, false},
    };
    // The cases need both live × 2 ≤ peak and at least 128 gone. For example, 256 to 128 gives
    // back, but 200 to 100 (only 100 gone) and 255 to 128 (128 × 2 > 255) do not.
    for (const auto& [peak, live, givesBack] : cases)
        EXPECT_EQ(http::crowdHasLeft(peak, live), givesBack) << peak << " -> " << live;
    // 10,000 that leave one by one: a give-back at each halving, from the live count of the last one.
    http::ConnectionCrowd crowd;
    // One crowd that peaks at 10,000 live connections.
    for (int i = 0; i < 10000; ++i) crowd.arrived();
    std::vector<int> at;
    // left() is asked after each departure, with live already down by one. The live counts where
    // it answered true are collected.
    for (int live = 9999; live >= 0; --live)
        if (crowd.left()) at.push_back(live);
    // After each give-back, the next halving is measured from that live count: 10,000 halves to
    // 5000, and so on down to 156. From 156, half is 78, but only 78 would be gone. The next
    // give-back waits for 156 − 128 = 28.
    EXPECT_EQ(at, (std::vector<int>{5000, 2500, 1250, 625, 312, 156, 28}));
}

TEST(CleanPath, RemovesDotsAndRepeatedSlashesKeepingTrailingSlash) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/", "/"},
        {"//styles.css", "/styles.css"},
        {"/x/../styles.css", "/styles.css"},
        {"/../script.js", "/script.js"},
        {"/a/./b/", "/a/b/"},
        {"/a/b/..", "/a"},
        {"/a/.", "/a"},
        {"/..//", "/"},
        {"/api//stats", "/api/stats"},
        {"/api/stats/", "/api/stats/"},
    };
    // Each case cleans only the path. ".." at the root stays at the root, repeated slashes
    // collapse, and a trailing slash is kept unless the path ends in a dot segment.
    for (const auto& [path, clean] : cases) EXPECT_EQ(http::cleanPath(path), clean) << path;
}

TEST(SplitTarget, DecodesPathAndKeepsRawQuery) {
    // Percent escapes in the path are decoded but the path is not cleaned, so "%2e%2e" becomes
    // "..". The query stays undecoded.
    const auto target = http::splitTarget("/%2e%2e/script.js?a=%20b");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->path, "/../script.js");
    EXPECT_EQ(target->rawQuery, "a=%20b");

    // An absolute-form target gives up its scheme and authority, keeping only the path and the
    // query.
    const auto absolute = http::splitTarget("http://example.test:8888/api/stats?x=1");
    ASSERT_TRUE(absolute);
    EXPECT_EQ(absolute->path, "/api/stats");
    EXPECT_EQ(absolute->rawQuery, "x=1");

    // Refused targets are "*", a path without a leading slash, an escape with non-hex digits, and
    // an escape cut short.
    for (std::string_view bad : {"*", "styles.css", "/%zz", "/%4", "/a%"}) EXPECT_FALSE(http::splitTarget(bad)) << bad;
}

TEST(EscapePath, LeavesNoControlByteForAHeader) {
    // Spaces, CR and LF become %20, %0D and %0A, so no line break can reach a header. Each byte of
    // a non-ASCII character is escaped. Characters such as ':' stay.
    EXPECT_EQ(http::escapePath("/a b/\r\nSet-Cookie:x"), "/a%20b/%0D%0ASet-Cookie:x");
    EXPECT_EQ(http::escapePath("/中"), "/%E4%B8%AD");
    EXPECT_EQ(http::escapePath("/styles.css"), "/styles.css");
}

TEST(ByteRanges, ResolvesAgainstTheSize) {
    using http::ByteRange;
    using Ranges = std::vector<ByteRange>;
    // Each range is an offset and a length resolved against a size of 1000. A suffix "-100" is the
    // last 100 bytes, and ends past the size are clipped. An empty header or an empty list gives
    // no ranges, not an error.
    const std::pair<std::string_view, Ranges> cases[] = {
        {"", {}},
        {"bytes=0-99", {{0, 100}}},
        {"bytes=0-", {{0, 1000}}},
        {"bytes=-100", {{900, 100}}},
        {"bytes=-5000", {{0, 1000}}},
        {"bytes=990-5000", {{990, 10}}},
        {"bytes= 0-0 , 2-3", {{0, 1}, {2, 2}}},
        {"bytes=0-1,5000-6000", {{0, 2}}}, // the unsatisfiable one is dropped
        {"bytes=,", {}},
    };
    for (const auto& [header, ranges] : cases) {
        const auto parsed = http::parseByteRanges(header, 1000);
        ASSERT_TRUE(parsed) << header;
        EXPECT_EQ(*parsed, ranges) << header;
    }
    // Refused as Invalid: another unit, non-digits, an end before its start, a missing dash, and
    // signs.
    for (std::string_view header : {"items=0-1", "bytes=a-b", "bytes=5-1", "bytes=1", "bytes=--1", "bytes=+1-2"})
        EXPECT_EQ(http::parseByteRanges(header, 1000).error(), http::RangeError::Invalid) << header;
    // Refused as NoOverlap: every range starts at or past the size, including an empty suffix.
    for (std::string_view header : {"bytes=1000-", "bytes=2000-3000,1000-", "bytes=-0"})
        EXPECT_EQ(http::parseByteRanges(header, 1000).error(), http::RangeError::NoOverlap) << header;
}

TEST(ContentType, ComesFromTheExtension) {
    EXPECT_EQ(http::contentTypeFor("index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(http::contentTypeFor("script.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(http::contentTypeFor("styles.css"), "text/css; charset=utf-8");
}

TEST(LogLine, HasDateTimeMessageAndOneLineFeed) {
    std::tm when{};
    // std::tm counts years from 1900 and months from 0, so tm_mon 4 prints as 05.
    when.tm_year = 2024 - 1900;
    when.tm_mon = 4;
    when.tm_mday = 1;
    when.tm_hour = 4;
    when.tm_min = 3;
    when.tm_sec = 7;
    EXPECT_EQ(console::formatLogLine(when, "hello"), "2024/05/01 04:03:07 hello\n");
    // A line feed is added only when the message lacks one. Line breaks inside the message are
    // kept as they are.
    EXPECT_EQ(console::formatLogLine(when, "ends\n"), "2024/05/01 04:03:07 ends\n");
    EXPECT_EQ(console::formatLogLine(when, "a\n\tb\n"), "2024/05/01 04:03:07 a\n\tb\n");
}

TEST(HttpDate, IsTheImfFixdateForm) {
    // The argument is seconds since 1970 in UTC, printed as day name, day, month, year, time and
    // GMT.
    EXPECT_EQ(http::httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(http::httpDate(1136214245), "Mon, 02 Jan 2006 15:04:05 GMT");
}

TEST(ProbeUrls, ResolveRedirectLocations) {
    // The URL is split into host and port. The port is kept as a string.
    const auto base = http::parseUrl("http://localhost:8888/a/index.html?q=1");
    ASSERT_TRUE(base);
    EXPECT_EQ(base->host, "localhost");
    EXPECT_EQ(base->port, "8888");
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"./", "/a/"}, {"./?a=1", "/a/?a=1"}, {"../x.js", "/x.js"}, {"/b", "/b"}, {"c", "/a/c"}};
    for (const auto& [location, target] : cases) EXPECT_EQ(http::resolveLocation(*base, location)->target, target);
    // A bracketed IPv6 host loses its brackets, and an explicit port replaces the base's.
    const auto elsewhere = http::resolveLocation(*base, "http://[::1]:9/z");
    EXPECT_EQ(elsewhere->host, "::1");
    EXPECT_EQ(elsewhere->port, "9");
    // Only http and https URLs parse.
    EXPECT_FALSE(http::parseUrl("ftp://localhost/"));
    // https: its own default port, and a scheme-relative redirect keeps it.
    const auto secure = http::parseUrl("https://localhost/");
    ASSERT_TRUE(secure);
    EXPECT_TRUE(secure->secure);
    EXPECT_EQ(secure->port, "443");
    EXPECT_TRUE(http::resolveLocation(*secure, "//example.test/x")->secure);
    EXPECT_FALSE(http::resolveLocation(*secure, "http://example.test/x")->secure);
}

// Outcomes as the probe gives them (g++ warns on designated initializers that leave members out).
http::ProbeOutcome ending(http::ProbeOutcome::Stage stage, std::string detail = {}) {
    // Every outcome starts from a default ProbeOutcome with only its stage and detail set. The
    // helpers below add a status, a TLS record or the time-out flag.
    http::ProbeOutcome outcome;
    outcome.stage = stage;
    outcome.detail = std::move(detail);
    return outcome;
}
http::ProbeOutcome answered(int status) {
    auto outcome = ending(http::ProbeOutcome::Stage::answered);
    outcome.status = status;
    return outcome;
}
http::ProbeOutcome tlsEnding(http::ProbeOutcome::Stage stage, bool asked, std::optional<int> alert,
                             std::string detail = {}) {
    auto outcome = ending(stage, std::move(detail));
    outcome.tls = {asked, alert};
    return outcome;
}
http::ProbeOutcome timedOut(http::ProbeOutcome outcome) {
    outcome.timedOut = true;
    return outcome;
}

// Which endings prove the server serves, for each client_auth_type in the file's order: the probe
// presents no password and no certificate.
TEST(ProbeVerdict, AnEndingProvesServingAsTheFileAsks) {
    using Stage = http::ProbeOutcome::Stage;
    using access_control::ClientAuth;
    // The order of auths matches the order of each case's serving array.
    constexpr ClientAuth auths[] = {ClientAuth::none, ClientAuth::request, ClientAuth::requireAny,
                                    ClientAuth::verifyIfGiven, ClientAuth::requireAndVerify};
    const struct {
        const char* title;
        http::ProbeOutcome outcome;
        bool passwordAsked;
        std::array<bool, 5> serving; // none, request, requireAny, verifyIfGiven, requireAndVerify
    } cases[] = {
        {"200", answered(200), false, {true, true, true, true, true}},
        {"401 behind a password", answered(401), true, {true, true, true, true, true}},
        {"401 without one", answered(401), false, {false, false, false, false, false}},
        {"404", answered(404), true, {false, false, false, false, false}},
        {"TLS 1.3: asked, then certificate_required", tlsEnding(Stage::exchanging, true, 116), false,
         {false, false, true, false, true}},
        {"TLS 1.2: asked, then handshake_failure", tlsEnding(Stage::handshaking, true, 40), false,
         {false, false, true, false, true}},
        {"TLS 1.2: asked, then bad_certificate (Go)", tlsEnding(Stage::handshaking, true, 42), false,
         {false, false, true, false, true}},
        // handshake_failure alone is any mismatch, a cipher or a curve: no sign of this server.
        {"handshake_failure, never asked", tlsEnding(Stage::handshaking, false, 40), false,
         {false, false, false, false, false}},
        {"asked, then protocol_version", tlsEnding(Stage::handshaking, true, 70), false,
         {false, false, false, false, false}},
        {"asked, then cut without an alert", tlsEnding(Stage::exchanging, true, std::nullopt), false,
         {false, false, false, false, false}},
        // SChannel's probe goes on without a certificate (RequestClientCert and
        // VerifyClientCertIfGiven then answer 200); SChannel's server refuses with bad_certificate
        // once the handshake is over, which the probe reads from SEC_E_CERT_UNKNOWN.
        {"SChannel: asked, then bad_certificate after the handshake", tlsEnding(Stage::exchanging, true, 42), false,
         {false, false, true, false, true}},
        {"the refusal, after the time ran out", timedOut(tlsEnding(Stage::exchanging, true, 116)), false,
         {false, false, false, false, false}},
        {"connect refused", ending(Stage::connecting, "Connection refused"), true, {false, false, false, false, false}},
    };
    // Every ending is checked against all five client_auth_types, with a password configured or
    // not as the case says.
    for (const auto& [title, outcome, passwordAsked, serving] : cases)
        for (std::size_t i = 0; i < std::size(auths); ++i)
            EXPECT_EQ(http::showsServing(outcome, {passwordAsked, auths[i]}), serving[i]) << title << ", type " << i;
}

TEST(ProbeVerdict, TheLogLineNamesTheReason) {
    using Stage = http::ProbeOutcome::Stage;
    // The reason is a stage phrase followed by the detail. If the client was asked for a
    // certificate, that is added, and so is any TLS alert. A time-out instead reads "no answer in
    // time", then the stage and the detail in brackets.
    const std::pair<http::ProbeOutcome, std::string_view> cases[] = {
        {ending(Stage::resolving, "Host not found"), "could not resolve the host: Host not found"},
        {ending(Stage::connecting, "Connection refused"), "could not connect: Connection refused"},
        {timedOut(ending(Stage::connecting, "context deadline exceeded")),
         "no answer in time, connecting (context deadline exceeded)"},
        {tlsEnding(Stage::handshaking, false, 70, "tlsv1 alert protocol version"),
         "TLS handshake failed: tlsv1 alert protocol version; the server sent TLS alert 70"},
        {tlsEnding(Stage::exchanging, true, 116, "tlsv13 alert certificate required"),
         "HTTP exchange failed: tlsv13 alert certificate required; the server asked for a client certificate; the "
         "server sent TLS alert 116"},
        {ending(Stage::exchanging, "end of stream"), "HTTP exchange failed: end of stream"},
        {answered(404), "HTTP status 404"},
    };
    for (const auto& [outcome, reason] : cases)
        EXPECT_EQ(http::probeFailureReason(outcome), "readiness check failed: " + std::string(reason));
}

// What a server on loopback alone answers: names only this machine resolves, never a name an
// attacker can point at 127.0.0.1; any Host on a server others can reach anyway.
TEST(LoopbackHosts, AdmitOnlyNamesOfThisMachineOnLoopbackAlone) {
    // With loopback alone, Host is admitted only for localhost and its subdomains (any case, with
    // optional digit ports), dotted-quad 127 addresses, and bracketed IPv6 loopback forms,
    // including the IPv4-mapped one.
    const std::pair<std::optional<std::string_view>, bool> cases[] = {
        {"localhost", true},
        {"localhost:8888", true},
        {"LocalHost:8888", true},
        {"dashboard.localhost:8888", true},
        {"a.b-2.LOCALHOST", true},
        {"127.0.0.1", true},
        {"127.0.0.1:8888", true},
        {"127.255.0.254:1", true},
        {"[::1]", true},
        {"[::1]:8888", true},
        {"[0:0:0:0:0:0:0:1]:8888", true},
        {"[::ffff:127.0.0.1]:8888", true},
        {"[::FFFF:7f00:1]", true}, // the form a browser makes of the one above
        // Names an attacker's DNS can answer with 127.0.0.1.
        {"evil.example", false},
        {"evil.example:8888", false},
        {"localhost.evil.example", false},
        {"evillocalhost", false},
        {"127.0.0.1.evil.example", false},
        {"127.0.0.1.nip.io:8888", false},
        {"user@localhost", false},
        // Odd spellings: refused, since their reading differs between resolvers and no browser sends them.
        {"localhost.", false},
        {"localhost.:8888", false},
        {"app.localhost.", false},
        {".localhost", false},
        {"a..localhost", false},
        {"a_b.localhost", false},
        {"127.1", false},
        {"127.0.0.01", false},
        {"0177.0.0.1", false},
        {"2130706433", false},
        {"127.0.0.256", false},
        {"127.0.0.1.", false},
        {"::1", false},
        {"::1:8888", false},
        {"[::1", false},
        {"[::1%25lo]", false},
        // Not loopback.
        {"0.0.0.0:8888", false},
        {"128.0.0.1", false},
        {"10.0.0.1:8888", false},
        {"[::]:8888", false},
        {"[::2]", false},
        {"[fe80::1]", false},
        {"[::ffff:10.0.0.1]", false},
        // Ports: digits only, at most five.
        {"localhost:", false},
        {"localhost:http", false},
        {"localhost:123456", false},
        {"localhost:8888:8888", false},
        {":8888", false},
        {"", false},
        {std::nullopt, false}, // HTTP/1.0 without Host
    };
    for (const auto& [host, admitted] : cases) {
        // The second argument says whether the server listens on loopback alone. Only then is the
        // Host checked.
        EXPECT_EQ(http::admitsHost(host, true), admitted) << host.value_or("<absent>");
        // A server that others can reach admits any Host, including an absent one.
        EXPECT_TRUE(http::admitsHost(host, false)) << host.value_or("<absent>");
    }
}

TEST(LoopbackHosts, LoopbackAloneIsABindToALoopbackAddress) {
    namespace ip = boost::asio::ip;
    // A missing bind address means every interface, which is not loopback alone. Any 127 address,
    // ::1 and the IPv4-mapped 127 form are.
    const std::pair<std::optional<std::string_view>, bool> cases[] = {
        {std::nullopt, false}, // every interface
        {"0.0.0.0", false},
        {"::", false},
        {"192.168.1.10", false},
        {"::ffff:10.0.0.1", false},
        {"127.0.0.1", true},
        {"127.3.4.5", true},
        {"::1", true},
        {"::ffff:127.0.0.1", true},
    };
    for (const auto& [bind, alone] : cases) {
        // make_address parses both IPv4 and IPv6 text. No bind stays std::nullopt.
        const auto address = bind ? std::optional(ip::make_address(std::string(*bind))) : std::nullopt;
        EXPECT_EQ(http::listensOnLoopbackAlone(address), alone) << bind.value_or("<none>");
    }
}

} // namespace
