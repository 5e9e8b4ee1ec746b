/*
 * Turns one parsed request head, or a parse failure, into the server's answer without touching a
 * socket. refusalOfHead screens the version, the Host and the Transfer-Encoding before any body is
 * read. respond then answers "OPTIONS *" itself or hands a reduced Request to the router, getting
 * back either a finished Reply or a Reply plus a coroutine whose Response completes it. refusalFor
 * maps parser errors to a status, and writeHead renders whichever Reply results. Each Reply built
 * here carries version 10 or 11, so writeHead only ever writes those two.
 */
#include "exchange.h"

#include "http/http_date.h"
#include "http/loopback_hosts.h"

namespace http {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

// Copies only the fields the router reads. Several Accept-Encoding lines are joined with commas
// into one list, as a single header would carry them.
Request toRequest(const RequestMessage& message) {
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    if (const auto range = message.find(bhttp::field::range); range != message.end())
        request.range = std::string(range->value());
    // Only the presence of If-Range matters, since serveContent sends the whole file whenever it
    // is set.
    request.hasIfRange = message.find(bhttp::field::if_range) != message.end();
    for (auto [field, end] = message.equal_range(bhttp::field::accept_encoding); field != end; ++field) {
        if (!request.acceptEncoding.empty()) request.acceptEncoding += ',';
        request.acceptEncoding += field->value();
    }
    return request;
}

// Only chunked can be decoded, so it must be the one coding, named once (RFC 9112 §6.1, §6.3): a
// body framed any other way would be read as the next request, which a proxy in front may not do.
// HTTP/1.0 has no transfer codings at all.
std::optional<Response> transferCodingRefusal(const RequestMessage& head) {
    bool named = false;
    bool malformed = false;
    bool other = false;
    // Counted rather than flagged, so "chunked, chunked" comes out as 2 and is refused below as
    // malformed.
    int chunked = 0;
    for (auto [field, end] = head.equal_range(bhttp::field::transfer_encoding); field != end; ++field) {
        named = true;
        if (!bhttp::validate_list(bhttp::opt_token_list(field->value()))) malformed = true;
        else
            for (const auto coding : bhttp::opt_token_list(field->value())) {
                if (boost::beast::iequals(coding, "chunked")) ++chunked;
                else other = true;
            }
    }
    // The order of these checks decides the status. "gzip, chunked" sets other and gets 501.
    // "chunked, chunked" gets 400, and so does an HTTP/1.0 request with any coding at all.
    if (!named) return std::nullopt;
    if (head.version() == 10) return textError(400, "400 Bad Request: Transfer-Encoding in an HTTP/1.0 request");
    if (other) return textError(501, "501 Not Implemented: unsupported transfer encoding");
    if (malformed || chunked != 1) return textError(400, "400 Bad Request: malformed Transfer-Encoding");
    return std::nullopt;
}

// The parser refuses every version but 1.x alike; only a well-formed request line naming another
// version ("GET / HTTP/2.0") is unsupported. Any other line it cannot read ("GET /a b HTTP/1.1")
// is malformed.
bool namesOtherVersion(std::string_view unread) {
    // The request line ends at the first CR or LF. For "GET / HTTP/2.0" the blanks fall at 3 and
    // 5, the target "/" has no blank in it, and the version "HTTP/2.0" has a major digit other
    // than 1, so the result is true.
    const auto line = unread.substr(0, unread.find_first_of("\r\n"));
    const auto firstBlank = line.find(' ');
    const auto lastBlank = line.rfind(' ');
    // With no blank or only one, there are not three parts, so the line is malformed rather than
    // another version.
    if (firstBlank == std::string_view::npos || firstBlank == lastBlank) return false;
    if (line.substr(firstBlank + 1, lastBlank - firstBlank - 1).find(' ') != std::string_view::npos) return false;
    const auto version = line.substr(lastBlank + 1);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return version.size() == 8 && version.starts_with("HTTP/") && digit(version[5]) && version[6] == '.' &&
           digit(version[7]) && version[5] != '1';
}

} // namespace

void limitParser(RequestParser& parser) {
    parser.header_limit(headerLimit);
    parser.body_limit(bodyLimit);
}

std::optional<Reply> refusalOfHead(const RequestMessage& head, bool loopbackOnly) {
    auto refusal = [&]() -> std::optional<Response> {
        // Beast encodes the version as major times ten plus minor, so this rejects both 0.9 and
        // 2.0.
        if (head.version() / 10 != 1) return textError(505, "505 HTTP Version Not Supported");
        const auto hosts = head.count(bhttp::field::host);
        // HTTP/1.0 may omit Host; HTTP/1.1 must send exactly one.
        if (head.version() == 11 && hosts == 0) return textError(400, "400 Bad Request: missing required Host header");
        if (hosts > 1) return textError(400, "400 Bad Request: too many Host headers");
        // Before any route and before the password: a page on a rebound name gets no guesses either.
        const auto field = head.find(bhttp::field::host);
        const auto host = field == head.end() ? std::nullopt : std::optional(std::string_view(field->value()));
        if (!admitsHost(host, loopbackOnly))
            return textError(403, "403 Forbidden: this server listens on loopback alone and answers only a Host "
                                  "of localhost, a name under .localhost or a loopback address");
        return transferCodingRefusal(head);
    }();
    if (!refusal) return std::nullopt;
    // keepAlive stays false, so the connection closes after the refusal.
    return Reply{std::move(*refusal), head.version() == 10 ? 10u : 11u};
}

Reply refusalOfCredentials(const RequestMessage& head) {
    // The connection stays open when the client asked for it, so the retry that carries the
    // password can follow on it.
    Reply reply{textError(401, "401 Unauthorized"), head.version() == 10 ? 10u : 11u, head.keep_alive(),
                head.method() == bhttp::verb::head};
    // Verbatim: the realm is what the browser shows when it asks for the password.
    reply.response.set("WWW-Authenticate", "Basic realm=\"Velkaro\"");
    return reply;
}

Reply refusalOfBusyChecks(const RequestMessage& head) {
    Reply reply{textError(503, "503 Service Unavailable: too many password checks are waiting"),
                head.version() == 10 ? 10u : 11u, head.keep_alive(), head.method() == bhttp::verb::head};
    reply.response.set("Retry-After", "1");
    return reply;
}

Outcome respond(const Router& router, const RequestMessage& message) {
    Reply reply;
    reply.version = message.version() == 10 ? 10 : 11;
    reply.keepAlive = message.keep_alive();
    reply.headOnly = message.method() == bhttp::verb::head;
    // Checked before routing, because "*" is not a path the router could read.
    if (message.method() == bhttp::verb::options && message.target() == "*") {
        reply.response.status = 200; // "OPTIONS *" asks about the server itself; nothing to route.
        return {std::move(reply)};
    }
    auto answer = route(router, toRequest(message));
    // Here the reply's response stays default until the caller awaits the task and stores its
    // Response.
    if (auto* task = std::get_if<asio::awaitable<Response>>(&answer)) return {std::move(reply), std::move(*task)};
    reply.response = std::move(std::get<Response>(answer));
    // A request the router could not read is not worth keeping the connection for.
    if (reply.response.status == 400) reply.keepAlive = false;
    return {std::move(reply)};
}

std::optional<Reply> refusalFor(const boost::system::error_code& ec, std::string_view unread) {
    // A parse error is any code in Beast's HTTP error category, fetched here through one of its
    // members. end_of_stream, partial_message and need_more mean the peer has gone or more bytes
    // are awaited, so nothing is written back.
    const bool parseError = ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
                            ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message &&
                            ec != bhttp::error::need_more;
    if (!parseError) return std::nullopt;
    if (ec == bhttp::error::bad_version && namesOtherVersion(unread))
        return Reply{textError(505, "505 HTTP Version Not Supported")};
    // An overflowing read buffer means the head outgrew it, so it counts as too large as well.
    if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow)
        return Reply{textError(431, "431 Request Header Fields Too Large")};
    if (ec == bhttp::error::body_limit) return Reply{textError(413, "413 Payload Too Large")};
    return Reply{textError(400, "400 Bad Request")};
}

void writeHead(const Reply& reply, std::int64_t unixSeconds, std::string& head) {
    const auto& response = reply.response;
    head.clear();
    head += reply.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    const auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(response.status));
    head += std::to_string(response.status);
    head += ' ';
    head.append(reason.data(), reason.size());
    head += "\r\n";
    // Each line in fixedHeaders already ends in CRLF, as rootAt renders them.
    head += response.fixedHeaders;
    for (const auto& header : response.headers) {
        head += header.name;
        head += ": ";
        head += header.value;
        head += "\r\n";
    }
    head += "Content-Length: ";
    // content() covers an owned or a borrowed body. The length is written for HEAD too, where only
    // the body itself is left out.
    head += std::to_string(response.content().size());
    head += "\r\nDate: ";
    appendHttpDate(head, unixSeconds);
    head += "\r\n";
    // HTTP/1.0 defaults to close and 1.1 to keep-alive, so the header is written only when the
    // reply departs from its version's default.
    if (reply.version == 10 && reply.keepAlive) head += "Connection: keep-alive\r\n";
    if (reply.version == 11 && !reply.keepAlive) head += "Connection: close\r\n";
    head += "\r\n";
}

} // namespace http
