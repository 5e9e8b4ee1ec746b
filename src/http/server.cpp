#include "http/server.h"

#include "console/log.h"
#include "http/session.h"
#include "socket_policy.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

namespace http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr auto awaitableTuple = asio::as_tuple(asio::use_awaitable);

std::string lowerFirst(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

// Verbatim: "listen tcp :8888: bind: address already in use", with the OS text lower-cased first,
// is the form users and log scrapers know from other servers and match byte for byte.
std::unexpected<std::string> listenFailure(std::uint16_t port, std::string_view operation, const error_code& ec) {
    return std::unexpected("listen tcp :" + std::to_string(port) + ": " + std::string(operation) + ": " +
                           lowerFirst(ec.message()));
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
    keepFromChildProcesses(acceptor.native_handle());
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
        keepFromChildProcesses(socket.native_handle());
        socket.set_option(tcp::no_delay(true), ec);
        asio::co_spawn(worker, serveConnection(std::move(socket), router), [](std::exception_ptr failure) {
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

} // namespace http
