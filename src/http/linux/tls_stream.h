#pragma once
// TLS over a connection's socket: OpenSSL 3 through Boost.Asio's SSL stream, the server's side for
// the sessions and the client's for the readiness probe.
#include "access/tls_context.h"
#include "http/probe_verdict.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <memory>
#include <string>

namespace http {

// The server's side. Until the handshake starts it is the socket alone: an SSL object with its
// BIO pair and Asio's two record buffers cost about 70 KB, which a client that connects and sends
// nothing must not make the server hold. A failed handshake frees them at once.
class TlsStream {
public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;
    using lowest_layer_type = boost::asio::ip::tcp::socket;

    TlsStream(boost::asio::ip::tcp::socket socket, access_control::TlsContext& context)
        : socket_(std::move(socket)), context_(&context) {}

    executor_type get_executor() { return socket_.get_executor(); }
    boost::asio::ip::tcp::socket& lowest_layer() { return socket_; }
    boost::asio::ip::tcp::socket& next_layer() { return socket_; }

    // Only once the handshake has succeeded.
    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return session_->async_read_some(buffers, std::forward<Token>(token));
    }
    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return session_->async_write_some(buffers, std::forward<Token>(token));
    }
    // A record is always written through OpenSSL, so nothing goes out at once: the caller writes async.
    template <class Buffers>
    std::size_t write_some(const Buffers&, boost::system::error_code& ec) {
        ec = boost::asio::error::would_block;
        return 0;
    }

    boost::asio::awaitable<boost::system::error_code> handshake(boost::asio::const_buffer firstBytes);
    boost::asio::awaitable<void> shutdown();

private:
    using Session = boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>;
    boost::asio::ip::tcp::socket socket_;
    access_control::TlsContext* context_;
    std::unique_ptr<Session> session_;
};

TlsStream makeTlsStream(boost::asio::ip::tcp::socket socket, access_control::TlsContext& context);
boost::asio::ip::tcp::socket& tcpOf(TlsStream& stream);

// The server's handshake over the client's first bytes, already read from the socket; an error
// when it fails.
boost::asio::awaitable<boost::system::error_code> acceptTls(TlsStream& stream, std::string firstBytes);

// Sends close_notify and waits for the client's (or its close).
boost::asio::awaitable<void> closeTls(TlsStream& stream);

// The probe's client side: it asks its own server, so it checks no certificate. The stream notes
// in `seen` the server's request for a certificate and its alerts, as they come.
struct ProbeTls {
    boost::asio::ssl::context context{boost::asio::ssl::context::tls_client};
    TlsSeen seen;
};
using ProbeStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
ProbeStream makeProbeStream(boost::asio::ip::tcp::socket socket, ProbeTls& tls);
// Throws on failure, as the probe's other steps do.
boost::asio::awaitable<void> connectTls(ProbeStream& stream, const std::string& host);
// What the probe's TLS saw of the server, once the exchange failed with `failure`.
TlsSeen tlsSeenBy(const ProbeTls& tls, const boost::system::error_code& failure);

} // namespace http
