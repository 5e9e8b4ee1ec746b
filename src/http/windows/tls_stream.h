#pragma once
// TLS in the Windows build: not there yet. The access layer refuses a file that asks for it, so
// no connection is ever served through these; the plain socket stands in so that the sessions'
// code is the same on both systems until SChannel fills this place.
#include "access/tls_context.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string>

namespace http {

using TlsStream = boost::asio::ip::tcp::socket;

TlsStream makeTlsStream(boost::asio::ip::tcp::socket socket, access_control::TlsContext& context);
boost::asio::ip::tcp::socket& tcpOf(TlsStream& stream);
boost::asio::awaitable<boost::system::error_code> acceptTls(TlsStream& stream);
boost::asio::awaitable<void> closeTls(TlsStream& stream);

struct ProbeTls {};
using ProbeStream = boost::asio::ip::tcp::socket;
ProbeStream makeProbeStream(boost::asio::ip::tcp::socket socket, ProbeTls& tls);
boost::asio::awaitable<void> connectTls(ProbeStream& stream, const std::string& host);

} // namespace http
