#pragma once
// The HTTP/1.x server: one coroutine per connection, requests on it answered one after another.
#include "http/router.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace http {

// Binds the port on every interface: one dual-stack IPv6 socket, or IPv4 where IPv6 is absent.
// The error reads like "listen tcp :8888: bind: address already in use".
std::expected<boost::asio::ip::tcp::acceptor, std::string> listen(const boost::asio::any_io_executor& executor,
                                                                  std::uint16_t port);

// Accepts connections until the acceptor is closed. The router must outlive the serving.
boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor acceptor, const Router& router);

// The same, dealing connections out to the workers in turn: one single-threaded context per core
// shares no scheduler lock with the others.
boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor acceptor, const Router& router,
                                   std::vector<boost::asio::any_io_executor> workers);

} // namespace http
