#include "http/server.h"

#include "console/log.h"
#include "freed_memory.h"
#include "http/connection_crowd.h"
#include "http/session.h"
#include "socket_policy.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>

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

// ":8888" on every interface, else the address and port as "127.0.0.1:9000" or "[::1]:9000".
std::string listenAddressText(std::uint16_t port, const std::optional<asio::ip::address>& address) {
    const auto portText = std::to_string(port);
    if (!address) return ":" + portText;
    return address->is_v6() ? "[" + address->to_string() + "]:" + portText : address->to_string() + ":" + portText;
}

// Verbatim: "listen tcp :8888: bind: address already in use", with the OS text lower-cased first,
// is the form users and log scrapers know from other servers and match byte for byte.
std::unexpected<std::string> listenFailure(std::string_view where, std::string_view operation, const error_code& ec) {
    return std::unexpected("listen tcp " + std::string(where) + ": " + std::string(operation) + ": " +
                           lowerFirst(ec.message()));
}

// Connections are spawned on what `next` gives: a worker as it is, or a strand of a shared context.
template <class NextExecutor>
asio::awaitable<void> acceptLoop(tcp::acceptor acceptor, const Router& router, TimeLimits limits, Activity* activity,
                                 const access_control::Guard* guard, bool loopbackOnly, NextExecutor next) {
    using namespace std::chrono_literals;
    auto executor = co_await asio::this_coro::executor;
    const auto cancellation = co_await asio::this_coro::cancellation_state;
    auto backoff = 0ms;
    // Shared with the connections, which may outlive the accepting.
    const auto crowd = std::make_shared<ConnectionCrowd>();
    while (acceptor.is_open() && cancellation.cancelled() == asio::cancellation_type::none) {
        auto [ec, socket] = co_await acceptor.async_accept(next(), awaitableTuple);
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
        auto connectionExecutor = socket.get_executor();
        crowd->arrived();
        asio::co_spawn(connectionExecutor,
                       serveConnection(std::move(socket), router, limits, activity, guard, loopbackOnly),
                       [crowd, connectionExecutor](std::exception_ptr failure) {
                           // Posted, so that what the connection's timer still held is freed first.
                           if (crowd->left()) asio::post(connectionExecutor, [] { returnFreedMemory(); });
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

} // namespace

std::expected<tcp::acceptor, std::string> listen(const asio::any_io_executor& executor, std::uint16_t port,
                                                 const std::optional<asio::ip::address>& address) {
    raiseConnectionLimit();
    const auto where = listenAddressText(port, address);
    tcp::acceptor acceptor(executor);
    tcp::endpoint endpoint(address ? *address : asio::ip::address(asio::ip::address_v6::any()), port);
    error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    // Every interface means both families; so does "::" given by hand, as users of other servers expect.
    const bool dualStack = endpoint.address() == asio::ip::address(asio::ip::address_v6::any());
    if (!ec && dualStack) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (ec && !address) {
        acceptor = tcp::acceptor(executor);
        endpoint = tcp::endpoint(tcp::v4(), port);
        ec = {};
        acceptor.open(tcp::v4(), ec);
    }
    if (ec) return listenFailure(where, "socket", ec);
    keepFromChildProcesses(acceptor.native_handle());
    holdListenAddress(acceptor);
    acceptor.bind(endpoint, ec);
    if (ec) return listenFailure(where, "bind", ec);
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return listenFailure(where, "listen", ec);
    return acceptor;
}

asio::awaitable<void> serve(tcp::acceptor acceptor, const Router& router, TimeLimits limits,
                            const access_control::Guard* guard, bool loopbackOnly) {
    auto executor = co_await asio::this_coro::executor;
    co_await acceptLoop(std::move(acceptor), router, limits, nullptr, guard, loopbackOnly,
                        [executor] { return asio::any_io_executor(asio::make_strand(executor)); });
}

asio::awaitable<void> serve(tcp::acceptor acceptor, const Router& router, std::vector<asio::any_io_executor> workers,
                            TimeLimits limits, Activity* activity, const access_control::Guard* guard,
                            bool loopbackOnly) {
    // Each connection lives on one worker's thread from its accept on.
    std::size_t next = 0;
    co_await acceptLoop(std::move(acceptor), router, limits, activity, guard, loopbackOnly,
                        [&workers, &next] { return workers[next++ % workers.size()]; });
}

} // namespace http
