#include "http/server.h"

#include "http/exchange.h"

#include "console/log.h"
#include "http/socket_policy.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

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

std::string lowerFirst(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

std::unexpected<std::string> listenFailure(std::uint16_t port, std::string_view operation, const error_code& ec) {
    return std::unexpected("listen tcp :" + std::to_string(port) + ": " + std::string(operation) + ": " +
                           lowerFirst(ec.message()));
}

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

asio::awaitable<void> session(tcp::socket socket, const Router& router) {
    beast::flat_buffer buffer(readBufferLimit);
    std::string head;
    for (;;) {
        RequestParser parser;
        limitParser(parser);
        auto [ec, read] = co_await bhttp::async_read_header(socket, buffer, parser, awaitableTuple);
        if (!ec) ec = co_await discardBody(socket, buffer, parser);
        if (ec) {
            // A client that goes away is normal; only a message we cannot parse gets an answer.
            if (const auto refusal = refusalFor(ec)) co_await writeReply(socket, *refusal, head);
            break;
        }
        // Most requests are answered without a coroutine of their own; only a waiting handler is awaited.
        auto prepared = prepare(router, parser.get());
        if (prepared.pending) prepared.reply.response = co_await (*prepared.pending)(prepared.request);
        if (co_await writeReply(socket, prepared.reply, head) || !prepared.reply.keepAlive) break;
    }
    error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
}

} // namespace

std::expected<tcp::acceptor, std::string> listen(const asio::any_io_executor& executor, std::uint16_t port) {
    raiseConnectionLimit();
    tcp::acceptor acceptor(executor);
    tcp::endpoint endpoint(tcp::v6(), port);
    error_code ec;
    acceptor.open(tcp::v6(), ec);
    if (!ec) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (ec) {
        acceptor = tcp::acceptor(executor);
        endpoint = tcp::endpoint(tcp::v4(), port);
        ec = {};
        acceptor.open(tcp::v4(), ec);
        if (ec) return listenFailure(port, "socket", ec);
    }
    if (reuseAddressOnListen()) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor.bind(endpoint, ec);
    if (ec) return listenFailure(port, "bind", ec);
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return listenFailure(port, "listen", ec);
    return acceptor;
}

asio::awaitable<void> serve(tcp::acceptor acceptor, const Router& router) {
    std::vector<asio::any_io_executor> workers;
    workers.push_back(co_await asio::this_coro::executor);
    co_await serve(std::move(acceptor), router, std::move(workers));
}

asio::awaitable<void> serve(tcp::acceptor acceptor, const Router& router,
                            std::vector<asio::any_io_executor> workers) {
    using namespace std::chrono_literals;
    auto executor = co_await asio::this_coro::executor;
    auto backoff = 0ms;
    std::size_t next = 0;
    while (acceptor.is_open()) {
        // Connections are dealt out in turn; each lives on one worker's thread from then on.
        const auto& worker = workers[next++ % workers.size()];
        auto [ec, socket] = co_await acceptor.async_accept(worker, awaitableTuple);
        if (ec == asio::error::operation_aborted) break;
        if (ec) {
            // Out of descriptors and the like: wait for connections to close instead of spinning.
            backoff = backoff == 0ms ? 5ms : std::min(backoff * 2, std::chrono::milliseconds(1s));
            console::logLine("http: Accept error: " + ec.message() + "; retrying in " +
                             std::to_string(backoff.count()) + "ms");
            asio::steady_timer pause(executor, backoff);
            co_await pause.async_wait(awaitableTuple);
            continue;
        }
        backoff = 0ms;
        socket.set_option(tcp::no_delay(true), ec);
        asio::co_spawn(worker, session(std::move(socket), router), [](std::exception_ptr failure) {
            // A handler that throws loses its connection, never the server.
            if (!failure) return;
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                console::logLine(std::string("http: panic serving connection: ") + error.what());
            } catch (...) {
                console::logLine("http: panic serving connection");
            }
        });
    }
}

void appendHttpDate(std::string& out, std::int64_t secondsSinceEpoch) {
    using namespace std::chrono;
    const sys_seconds moment{seconds(secondsSinceEpoch)};
    const auto day = floor<days>(moment);
    const year_month_day date{day};
    const hh_mm_ss time{moment - day};
    static constexpr std::string_view weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto twoDigits = [&out](long long value) {
        out += static_cast<char>('0' + value / 10 % 10);
        out += static_cast<char>('0' + value % 10);
    };
    out += weekdays[weekday{day}.c_encoding()];
    out += ", ";
    twoDigits(static_cast<unsigned>(date.day()));
    out += ' ';
    out += months[static_cast<unsigned>(date.month()) - 1];
    out += ' ';
    const int year = static_cast<int>(date.year());
    twoDigits(year / 100);
    twoDigits(year % 100);
    out += ' ';
    twoDigits(time.hours().count());
    out += ':';
    twoDigits(time.minutes().count());
    out += ':';
    twoDigits(static_cast<long long>(time.seconds().count()));
    out += " GMT";
}

std::string httpDate(std::int64_t secondsSinceEpoch) {
    std::string date;
    appendHttpDate(date, secondsSinceEpoch);
    return date;
}

} // namespace http
