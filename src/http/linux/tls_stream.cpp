// OpenSSL 3 (Debian's libssl) through boost::asio::ssl::stream.
#include "tls_stream.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/ssl.h>

namespace http {

namespace asio = boost::asio;

TlsStream makeTlsStream(asio::ip::tcp::socket socket, access_control::TlsContext& context) {
    return TlsStream(std::move(socket), context);
}

asio::ip::tcp::socket& tcpOf(TlsStream& stream) { return stream.next_layer(); }

asio::awaitable<boost::system::error_code> acceptTls(TlsStream& stream) {
    const auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    co_return ec;
}

asio::awaitable<void> closeTls(TlsStream& stream) {
    co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
}

ProbeStream makeProbeStream(asio::ip::tcp::socket socket, ProbeTls& tls) {
    return ProbeStream(std::move(socket), tls.context);
}

asio::awaitable<void> connectTls(ProbeStream& stream, const std::string& host) {
    // The name goes out for a server that picks its certificate by it.
    SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
    stream.set_verify_mode(asio::ssl::verify_none);
    co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
}

} // namespace http
