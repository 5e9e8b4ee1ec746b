#pragma once
// One request-response exchange, apart from any socket: what the server answers to a parsed
// request, or to one that could not be read, and the wire form of that answer.
#include "http/router.h"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http.hpp>

#include <optional>
#include <string>
#include <string_view>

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

// Protocol checks, "OPTIONS *", then the router: the reply when no handler must wait, else the
// reply to complete with the awaited handler's response.
struct Prepared {
    Reply reply;
    const Handler* pending = nullptr;
    Request request;
};
Prepared prepare(const Router& router, const RequestMessage& message);

// The same, awaiting the handler when it must wait.
boost::asio::awaitable<Reply> answer(const Router& router, const RequestMessage& message);

// The answer to a request that could not be read, if its sender is still there to read one.
std::optional<Reply> refusalFor(const boost::system::error_code& ec);

// The status line and header block as they go out, written into `head` (cleared first, its
// capacity kept for the next reply on the connection). The body follows it as it is, unless the
// request was HEAD.
void writeHead(const Reply& reply, std::int64_t unixSeconds, std::string& head);

// The bytes the server would send for the first request in these bytes, or nothing when they
// hold no complete request. For tests and fuzzing without a socket.
std::string replyToBytes(const Router& router, std::string_view bytes);

} // namespace http
