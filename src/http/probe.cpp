/*
 * Runs the readiness probe on a private io_context: probe parses the URL, spawns follow and runs
 * the context until follow ends or the timeout passes. follow calls getOnce for each hop. getOnce
 * resolves, connects, wraps the socket in TLS for https, and calls exchange to send one GET and
 * read only the status line and headers. One ProbeOutcome is shared by reference through every hop
 * and overwritten stage by stage, so at the end it describes the last request. Relative redirect
 * targets are resolved by resolveLocation and normalised by cleanPath.
 */
#include "http/probe.h"

#include "http/clean_path.h"
#include "tls_stream.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <optional>

namespace http {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// Only what follow needs from a reply: the status and the Location value, which is empty when
// absent.
struct Reply {
    int status = 0;
    std::string location;
};

template <class Stream>
asio::awaitable<Reply> exchange(Stream& stream, const Url& url) {
    // Version 11 is HTTP/1.1. keep_alive(false) sends Connection: close, so each hop uses a new
    // connection.
    bhttp::request<bhttp::empty_body> request{bhttp::verb::get, url.target, 11};
    // An IPv6 address goes in brackets, as in the URL: "::1:8888" names no host.
    const bool v6 = url.host.find(':') != std::string::npos;
    // For host "::1" and port "8443" this gives "[::1]:8443". The port is written even when it is
    // the scheme's default.
    request.set(bhttp::field::host, (v6 ? "[" + url.host + "]" : url.host) + ":" + url.port);
    request.set(bhttp::field::user_agent, "velkaro-probe");
    request.keep_alive(false);
    co_await bhttp::async_write(stream, request, asio::use_awaitable);

    boost::beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::empty_body> parser;
    // skip(true) tells the parser to expect no body, so reading ends with the header.
    parser.skip(true);
    co_await bhttp::async_read_header(stream, buffer, parser, asio::use_awaitable);
    Reply reply{static_cast<int>(parser.get().result_int()), {}};
    if (const auto location = parser.get().find(bhttp::field::location); location != parser.get().end())
        reply.location = std::string(location->value());
    co_return reply; // the socket closes here: the body is never read
}

using Stage = ProbeOutcome::Stage;

// One request; when it fails, the outcome keeps the stage it reached, the error's text and what
// the TLS exchange showed of the server.
asio::awaitable<std::optional<Reply>> getOnce(const Url& url, ProbeOutcome& outcome) {
    auto executor = co_await asio::this_coro::executor;
    outcome.stage = Stage::resolving;
    // Cleared for each request, so a redirect hop does not report TLS notes from an earlier hop.
    outcome.tls = {};
    // Outlives the stream; made for https alone, since OpenSSL's first context loads its
    // configuration and providers, about 2.5 MB of resident memory a plain server never needs.
    std::optional<ProbeTls> tls;
    try {
        tcp::resolver resolver(executor);
        const auto endpoints = co_await resolver.async_resolve(url.host, url.port, asio::use_awaitable);
        outcome.stage = Stage::connecting;
        tcp::socket socket(executor);
        co_await asio::async_connect(socket, endpoints, asio::use_awaitable);
        if (!url.secure) {
            outcome.stage = Stage::exchanging;
            // Plain http uses the TCP socket itself as the stream.
            co_return co_await exchange(socket, url);
        }
        outcome.stage = Stage::handshaking;
        auto stream = makeProbeStream(std::move(socket), tls.emplace());
        // The inner catch records what OpenSSL saw, then rethrows so the outer catch also stores
        // the error's text.
        try {
            co_await connectTls(stream, url.host);
            outcome.stage = Stage::exchanging;
            co_return co_await exchange(stream, url);
        } catch (const boost::system::system_error& error) {
            outcome.tls = tlsSeenBy(*tls, error.code());
            throw;
        }
    } catch (const boost::system::system_error& error) {
        // The stage stays where the failure happened, and the caller gets nullopt. A system_error
        // contributes its code's message, and any other exception its what().
        outcome.detail = error.code().message();
    } catch (const std::exception& error) {
        outcome.detail = error.what();
    }
    co_return std::nullopt;
}

asio::awaitable<void> follow(Url url, int maxRequests, ProbeOutcome& outcome) {
    // `sent` counts requests made. With maxRequests 3, a redirect in the third reply ends the loop
    // with "stopped after 3 redirects" and no fourth request.
    for (int sent = 1;; ++sent) {
        const auto reply = co_await getOnce(url, outcome);
        if (!reply) co_return;
        const bool redirected = reply->status == 301 || reply->status == 302 || reply->status == 303 ||
                                reply->status == 307 || reply->status == 308;
        // A redirect status without a Location value counts as the final answer.
        if (!redirected || reply->location.empty()) {
            outcome.stage = Stage::answered;
            outcome.status = reply->status;
            co_return;
        }
        if (sent >= maxRequests) {
            outcome.detail = "stopped after " + std::to_string(maxRequests) + " redirects";
            co_return;
        }
        // The next URL replaces url, which follow owns by value, so each hop resolves against the
        // previous hop's URL.
        auto next = resolveLocation(url, reply->location);
        if (!next) {
            outcome.detail = next.error();
            co_return;
        }
        url = std::move(*next);
    }
}

} // namespace

std::expected<Url, std::string> parseUrl(std::string_view text) {
    constexpr std::string_view plain = "http://";
    constexpr std::string_view secure = "https://";
    const bool isSecure = text.starts_with(secure);
    if (!isSecure && !text.starts_with(plain)) return std::unexpected("unsupported protocol scheme");
    text.remove_prefix(isSecure ? secure.size() : plain.size());
    const auto pathStart = std::min(text.find_first_of("/?"), text.size());
    auto authority = text.substr(0, pathStart);
    Url url{std::string(authority), isSecure ? "443" : "80", std::string(text.substr(pathStart)), isSecure};
    if (url.target.empty() || url.target.front() == '?') url.target.insert(0, "/");
    const auto bracket = authority.rfind(']');
    const auto colon = authority.rfind(':');
    // Only a colon after the last ']', or any colon when there is no ']', splits off a port.
    // "[::1]:8888" gives host "[::1]" and port "8888". "[::1]" keeps the default port, and its
    // brackets are removed next.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        url.host = std::string(authority.substr(0, colon));
        url.port = std::string(authority.substr(colon + 1));
    }
    if (url.host.size() >= 2 && url.host.front() == '[' && url.host.back() == ']')
        url.host = url.host.substr(1, url.host.size() - 2);
    if (url.host.empty()) return std::unexpected("no host in URL");
    return url;
}

std::expected<Url, std::string> resolveLocation(const Url& base, std::string_view location) {
    // Any "://" makes the location absolute. A location starting with "//" is read as absolute
    // under the base's scheme.
    if (location.find("://") != std::string_view::npos) return parseUrl(location);
    if (location.substr(0, 2) == "//") return parseUrl((base.secure ? "https:" : "http:") + std::string(location));
    std::string_view query;
    if (const auto q = location.find('?'); q != std::string_view::npos) {
        query = location.substr(q);
        location = location.substr(0, q);
    }
    std::string path;
    if (!location.empty() && location.front() == '/') {
        path = location;
    } else {
        const std::string_view basePath = std::string_view(base.target).substr(0, base.target.find('?'));
        // The base path is kept up to and including its last '/'. Base "/a/b?x" with location "c"
        // gives "/a/c".
        path = std::string(basePath.substr(0, basePath.rfind('/') + 1)) + std::string(location);
        // "." and ".." as the last segment name a folder.
        if (location == "." || location == ".." || location.ends_with("/.") || location.ends_with("/.."))
            path += '/';
    }
    // Host, port and scheme stay the base's; only the target changes, with its path cleaned and
    // its query kept as sent.
    Url resolved = base;
    resolved.target = cleanPath(path) + std::string(query);
    return resolved;
}

ProbeOutcome probe(const std::string& address, std::chrono::milliseconds timeout, int maxRequests) {
    ProbeOutcome outcome;
    auto url = parseUrl(address);
    if (!url) {
        outcome.detail = url.error();
        return outcome;
    }
    bool ended = false;
    asio::io_context context;
    // The completion handler runs only when follow finishes. An exception escaping follow replaces
    // the detail with "unknown failure".
    asio::co_spawn(context, follow(std::move(*url), maxRequests, outcome), [&](std::exception_ptr failure) {
        ended = true;
        if (failure) outcome.detail = "unknown failure";
    });
    // run_for returns at the deadline even while work is still pending.
    context.run_for(timeout);
    // Verbatim: users and log scrapers match this text byte for byte.
    if (!ended) {
        // The stage is left as far as the last request got, so the reason can say where time ran
        // out.
        outcome.timedOut = true;
        outcome.detail = "context deadline exceeded";
    }
    return outcome;
}

} // namespace http
