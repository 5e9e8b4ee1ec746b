#pragma once
// TLS over a connection's socket: OpenSSL 3 through Boost.Asio's SSL stream, the server's side for
// the sessions and the client's for the readiness probe.
#include "access/tls_context.h"
#include "http/probe_verdict.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <string>

namespace http {

using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

TlsStream makeTlsStream(boost::asio::ip::tcp::socket socket, access_control::TlsContext& context);
boost::asio::ip::tcp::socket& tcpOf(TlsStream& stream);

// The server's handshake; an error when it fails.
boost::asio::awaitable<boost::system::error_code> acceptTls(TlsStream& stream);

// Sends close_notify and waits for the client's (or its close).
boost::asio::awaitable<void> closeTls(TlsStream& stream);

// The probe's client side: it asks its own server, so it checks no certificate. The stream notes
// in `seen` the server's request for a certificate and its alerts, as they come.
struct ProbeTls {
    boost::asio::ssl::context context{boost::asio::ssl::context::tls_client};
    TlsSeen seen;
};
using ProbeStream = TlsStream;
ProbeStream makeProbeStream(boost::asio::ip::tcp::socket socket, ProbeTls& tls);
// Throws on failure, as the probe's other steps do.
boost::asio::awaitable<void> connectTls(ProbeStream& stream, const std::string& host);
// What the probe's TLS saw of the server, once the exchange failed with `failure`.
TlsSeen tlsSeenBy(const ProbeTls& tls, const boost::system::error_code& failure);

} // namespace http
