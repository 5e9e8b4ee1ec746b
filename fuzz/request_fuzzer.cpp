// Raw bytes through the session that serves users: parser, router, embedded file server and the
// history's query and content coding, over a loopback connection.
#include "handlers/history_handler.h"
#include "handlers/static_files.h"
#include "handlers/web_handlers.h"
#include "http/session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

const http::Router& router() {
    static const http::Router routes = [] {
        http::Router r;
        http::handle(r, "/", *handlers::StaticHandler());
        http::handle(r, "/api/stats", [](const http::Request&) -> http::Answer {
            return []() -> asio::awaitable<http::Response> { co_return http::Response{}; }();
        });
        // An unstarted sampler: the range and Accept-Encoding are what this route reads of a request.
        // Its longer ranges are written on a pool of their own, as in the server.
        static const snapshot::HistorySampler sampler(snapshot::CollectorContext{});
        static asio::thread_pool writers(1);
        http::handle(r, "/api/history", handlers::HistoryHandler(sampler, writers.get_executor()));
        return r;
    }();
    return routes;
}

// Sends the bytes, closes the sending side and reads until the server closes its side.
asio::awaitable<void> client(tcp::socket socket, std::string_view request, std::string& reply) {
    const auto tuple = asio::as_tuple(asio::use_awaitable);
    co_await asio::async_write(socket, asio::buffer(request.data(), request.size()), tuple);
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    co_await asio::async_read(socket, asio::dynamic_buffer(reply), tuple);
}

std::string exchange(std::string_view request) {
    static asio::io_context io;
    static tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    // libFuzzer's timeout alarm interrupts whatever call it meets, without SA_RESTART: an interrupted
    // connect goes on by itself and is waited for, an interrupted accept is made again.
    tcp::socket clientSide(io);
    boost::system::error_code failed;
    clientSide.connect(acceptor.local_endpoint(), failed);
    while (failed == asio::error::interrupted) clientSide.wait(tcp::socket::wait_write, failed);
    if (failed) throw boost::system::system_error(failed);
    tcp::socket serverSide(io);
    do acceptor.accept(serverSide, failed);
    while (failed == asio::error::interrupted);
    if (failed) throw boost::system::system_error(failed);
    std::string reply;
    asio::co_spawn(io, http::serveConnection(std::move(serverSide), router()), asio::detached);
    asio::co_spawn(io, client(std::move(clientSide), request, reply), asio::detached);
    io.restart();
    io.run();
    return reply;
}

// The most any one reply may carry: the largest file, with room for the head and the part headers
// of a multi-range reply.
std::size_t replyBound() {
    static const std::size_t bound = [] {
        std::size_t largest = 0;
        for (const auto& file : handlers::staticFiles()) largest = std::max(largest, file.bytes.size());
        return largest + 8192;
    }();
    return bound;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto reply = exchange({reinterpret_cast<const char*>(data), size});
    if (reply.empty()) return 0;
    if (!reply.starts_with("HTTP/1.")) std::abort();
    // No request may make the server send many times what it has.
    std::size_t replies = 0;
    for (auto at = reply.find("HTTP/1."); at != std::string::npos; at = reply.find("HTTP/1.", at + 1)) ++replies;
    if (reply.size() > replies * replyBound()) std::abort();
    // No byte of the request may reach a Location header raw.
    for (auto at = reply.find("\r\nLocation: "); at != std::string::npos; at = reply.find("\r\nLocation: ", at + 2)) {
        const auto end = reply.find("\r\n", at + 2);
        for (auto i = at + 12; i < end; ++i) {
            const auto c = static_cast<unsigned char>(reply[i]);
            if (c < 0x21 || c >= 0x7f) std::abort();
        }
    }
    return 0;
}
