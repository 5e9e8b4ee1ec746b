#pragma once
// One request-response exchange, apart from any socket: what the server answers to a parsed
// request, or to one that could not be read, and the wire form of that answer.
#include "http/router.h"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace http {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;
using RequestMessage = RequestParser::value_type;

// A request's header block may be at most headerLimit bytes, however it arrives (else 431). No
// route takes a body: one of at most bodyLimit bytes is read in chunks of discardChunk and dropped,
// a larger one refused with 413 before any of it is read.
constexpr std::uint32_t headerLimit = 64 * 1024;
constexpr std::uint64_t bodyLimit = 64 * 1024;
constexpr std::size_t discardChunk = 16 * 1024;

struct Reply {
    Response response;
    unsigned version = 11;
    bool keepAlive = false;
    bool headOnly = false;
};

void limitParser(RequestParser& parser);

// The reply, and when the handler must wait, the task whose response completes it (otherwise not
// valid). One reply in one record: a request that waits holds neither a second Reply nor a
// coroutine of its own around the handler's.
struct Outcome {
    Reply reply;
    boost::asio::awaitable<Response> task{};
};

// The refusal of a request whose head alone shows it cannot be served safely, decided before any
// of its body is read: another HTTP version, a missing or repeated Host, on a server that listens
// on loopback alone a Host that is not a loopback name (403, see admitsHost), a transfer coding
// other than chunked (its body could otherwise be read as the next request). The connection then
// closes.
std::optional<Reply> refusalOfHead(const RequestMessage& head, bool loopbackOnly);

// The answer to a request without a user and password that the protection admits: 401, with the
// challenge that makes a browser ask once. No figure goes out.
Reply refusalOfCredentials(const RequestMessage& head);
// 503 with Retry-After: too many password checks already wait; the client may ask again soon.
Reply refusalOfBusyChecks(const RequestMessage& head);

// What the server answers to a request whose head was accepted: "OPTIONS *", then the router.
Outcome respond(const Router& router, const RequestMessage& message);

// The answer to a request that could not be read, if its sender is still there to read one.
// `unread` is what the parser was given of it, from the request line on.
std::optional<Reply> refusalFor(const boost::system::error_code& ec, std::string_view unread);

// The status line and header block as they go out, written into `head` (cleared first, its
// capacity kept for the next reply on the connection). The body follows it as it is, unless the
// request was HEAD.
void writeHead(const Reply& reply, std::int64_t unixSeconds, std::string& head);

} // namespace http
