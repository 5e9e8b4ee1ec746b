#pragma once
// The HTTP/1.x server: one coroutine per connection, requests on it answered one after another.
#include "http/router.h"
#include "http/session.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace http {

// Binds the port on the address, or on every interface without one: one dual-stack IPv6 socket, or
// IPv4 where IPv6 is absent. "::" is dual-stack too; "0.0.0.0" is IPv4 only.
// The error reads like "listen tcp :8888: bind: address already in use", with the address when one
// was given ("listen tcp 127.0.0.1:9000: ...", "listen tcp [::1]:9000: ...").
std::expected<boost::asio::ip::tcp::acceptor, std::string>
listen(const boost::asio::any_io_executor& executor, std::uint16_t port,
       const std::optional<boost::asio::ip::address>& address = std::nullopt);

// Accepts connections until the acceptor is closed or the serving is cancelled (a terminal
// cancellation through co_spawn's slot stops the accepting; connections go on). The router must
// outlive the serving. The executor may be a context run by several threads: each connection gets
// a strand of it. With loopbackOnly (the acceptor's address is on loopback alone, see
// listensOnLoopbackAlone), only a request whose Host names this machine is answered, on every path.
boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor acceptor, const Router& router,
                                   TimeLimits limits = {}, const access_control::Guard* guard = nullptr,
                                   bool loopbackOnly = false);

// The same, dealing connections out to the workers in turn: one single-threaded context per core
// shares no scheduler lock with the others. Each worker must run one handler at a time. With an
// activity, the replies under way are counted there; with a guard, connections get the TLS and
// passwords of its file (each must outlive every connection).
boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor acceptor, const Router& router,
                                   std::vector<boost::asio::any_io_executor> workers, TimeLimits limits = {},
                                   Activity* activity = nullptr, const access_control::Guard* guard = nullptr,
                                   bool loopbackOnly = false);

} // namespace http
