#include "http/exchange.h"

#include "http/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>

namespace http {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

Request toRequest(const RequestMessage& message) {
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    if (const auto range = message.find(bhttp::field::range); range != message.end())
        request.range = std::string(range->value());
    request.hasIfRange = message.find(bhttp::field::if_range) != message.end();
    return request;
}

// Malformed framing the parser lets through, answered before any handler runs.
std::optional<Response> protocolError(const RequestMessage& message) {
    if (message.version() / 10 != 1) return textError(505, "505 HTTP Version Not Supported");
    if (message.version() == 11 && message.find(bhttp::field::host) == message.end())
        return textError(400, "400 Bad Request: missing required Host header");
    return std::nullopt;
}

} // namespace

void limitParser(RequestParser& parser) {
    parser.header_limit(headerLimit);
    parser.body_limit(boost::none);
}

Prepared prepare(const Router& router, const RequestMessage& message) {
    Prepared prepared;
    auto& reply = prepared.reply;
    reply.version = message.version() == 10 ? 10 : 11;
    if (auto refusal = protocolError(message)) {
        reply.response = std::move(*refusal);
        return prepared;
    }
    reply.keepAlive = message.keep_alive();
    reply.headOnly = message.method() == bhttp::verb::head;
    if (message.method() == bhttp::verb::options && message.target() == "*") {
        reply.response.status = 200; // "OPTIONS *" asks about the server itself; nothing to route.
        return prepared;
    }
    auto routed = route(router, toRequest(message));
    if (!routed.response) {
        prepared.pending = routed.pending;
        prepared.request = std::move(routed.request);
        return prepared;
    }
    reply.response = std::move(*routed.response);
    // A request the router could not read is not worth keeping the connection for.
    if (reply.response.status == 400) reply.keepAlive = false;
    return prepared;
}

asio::awaitable<Reply> answer(const Router& router, const RequestMessage& message) {
    auto prepared = prepare(router, message);
    if (prepared.pending) prepared.reply.response = co_await (*prepared.pending)(prepared.request);
    co_return std::move(prepared.reply);
}

std::optional<Reply> refusalFor(const boost::system::error_code& ec) {
    const bool parseError = ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
                            ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message &&
                            ec != bhttp::error::need_more;
    if (!parseError) return std::nullopt;
    if (ec == bhttp::error::bad_version) return Reply{textError(505, "505 HTTP Version Not Supported")};
    if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow)
        return Reply{textError(431, "431 Request Header Fields Too Large")};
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
    head += response.fixedHeaders;
    for (const auto& header : response.headers) {
        head += header.name;
        head += ": ";
        head += header.value;
        head += "\r\n";
    }
    head += "Content-Length: ";
    head += std::to_string(response.content().size());
    head += "\r\nDate: ";
    appendHttpDate(head, unixSeconds);
    head += "\r\n";
    if (reply.version == 10 && reply.keepAlive) head += "Connection: keep-alive\r\n";
    if (reply.version == 11 && !reply.keepAlive) head += "Connection: close\r\n";
    head += "\r\n";
}

std::string replyToBytes(const Router& router, std::string_view bytes) {
    RequestParser parser;
    limitParser(parser);
    parser.eager(true);
    auto chunk = std::make_unique<char[]>(discardChunk);
    boost::system::error_code ec;
    std::string_view rest = bytes;
    while (!parser.is_done()) {
        if (parser.is_header_done()) {
            parser.get().body().data = chunk.get();
            parser.get().body().size = discardChunk;
        }
        const auto used = parser.put(asio::buffer(rest.data(), rest.size()), ec);
        rest.remove_prefix(used);
        if (ec == bhttp::error::need_buffer) ec = {};
        if (ec || (used == 0 && !parser.is_done())) break;
    }
    if (!ec && !parser.is_done()) {
        parser.put_eof(ec);
        if (!ec && !parser.is_done()) return {};
    }
    std::optional<Reply> reply;
    if (ec) {
        reply = refusalFor(ec);
    } else {
        asio::io_context io;
        asio::co_spawn(io, answer(router, parser.get()), [&](std::exception_ptr, Reply answered) {
            reply = std::move(answered);
        });
        io.run();
    }
    if (!reply) return {};
    std::string wire;
    writeHead(*reply, 0, wire);
    if (!reply->headOnly) wire += reply->response.content();
    return wire;
}

} // namespace http
