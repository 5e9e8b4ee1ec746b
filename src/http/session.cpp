#include "http/session.h"

#include "exchange.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <array>
#include <chrono>
#include <memory>

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr auto awaitableTuple = asio::as_tuple(asio::use_awaitable);

// A request may make the server hold at most this much of it; bodies are read and dropped.
constexpr std::size_t readBufferLimit = headerLimit + 16 * 1024;

// Head and body go out in one gathered write; the head buffer is the connection's own, reused.
asio::awaitable<error_code> writeReply(tcp::socket& socket, const Reply& reply, std::string& head) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    writeHead(reply, std::chrono::duration_cast<std::chrono::seconds>(now).count(), head);
    const auto body = reply.headOnly ? std::string_view() : reply.response.content();
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body.data(), body.size())};
    const auto [ec, written] = co_await asio::async_write(socket, buffers, awaitableTuple);
    co_return ec;
}

// Reads and drops the body in bounded chunks, so a large upload costs no memory.
asio::awaitable<error_code> discardBody(tcp::socket& socket, beast::flat_buffer& buffer,
                                        RequestParser& parser) {
    std::unique_ptr<char[]> chunk;
    while (!parser.is_done()) {
        if (!chunk) chunk = std::make_unique<char[]>(discardChunk);
        parser.get().body().data = chunk.get();
        parser.get().body().size = discardChunk;
        const auto [ec, read] = co_await bhttp::async_read(socket, buffer, parser, awaitableTuple);
        if (ec && ec != bhttp::error::need_buffer) co_return ec;
    }
    co_return error_code{};
}

} // namespace

asio::awaitable<void> serveConnection(tcp::socket socket, const Router& router) {
    beast::flat_buffer buffer(readBufferLimit);
    std::string head;
    for (;;) {
        RequestParser parser;
        limitParser(parser);
        auto [ec, read] = co_await bhttp::async_read_header(socket, buffer, parser, awaitableTuple);
        if (!ec) ec = co_await discardBody(socket, buffer, parser);
        if (ec) {
            // A client that goes away is normal; only a message we cannot parse gets an answer.
            const auto unread = buffer.cdata();
            const auto refusal = refusalFor(ec, {static_cast<const char*>(unread.data()), unread.size()});
            if (refusal) co_await writeReply(socket, *refusal, head);
            break;
        }
        // Most requests are answered without a coroutine of their own; only a waiting handler is awaited.
        auto outcome = respond(router, parser.get());
        if (auto* task = std::get_if<asio::awaitable<Reply>>(&outcome)) {
            auto completed = co_await std::move(*task);
            outcome = std::move(completed);
        }
        const auto& reply = std::get<Reply>(outcome);
        if (co_await writeReply(socket, reply, head) || !reply.keepAlive) break;
    }
    error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
}

} // namespace http
