#pragma once
// One request-response exchange, apart from any socket: what the server answers to a parsed
// request, or to one that could not be read, and the wire form of that answer.
#include "http/router.h"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace http {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;
using RequestMessage = RequestParser::value_type;

// A request may make the server hold at most this much of its header block; bodies are read in
// chunks of discardChunk and dropped.
constexpr std::uint32_t headerLimit = 64 * 1024;
constexpr std::size_t discardChunk = 16 * 1024;

struct Reply {
    Response response;
    unsigned version = 11;
    bool keepAlive = false;
    bool headOnly = false;
};

void limitParser(RequestParser& parser);

// The reply at once, or the task that completes it when the handler must wait.
using Outcome = std::variant<Reply, boost::asio::awaitable<Reply>>;

// What the server answers to one parsed request: protocol checks, "OPTIONS *", then the router.
Outcome respond(const Router& router, const RequestMessage& message);

// The answer to a request that could not be read, if its sender is still there to read one.
// `unread` is what the parser was given of it, from the request line on.
std::optional<Reply> refusalFor(const boost::system::error_code& ec, std::string_view unread);

// The status line and header block as they go out, written into `head` (cleared first, its
// capacity kept for the next reply on the connection). The body follows it as it is, unless the
// request was HEAD.
void writeHead(const Reply& reply, std::int64_t unixSeconds, std::string& head);

} // namespace http
