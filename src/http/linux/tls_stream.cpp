// OpenSSL 3 (Debian's libssl) through boost::asio::ssl::stream.
#include "tls_stream.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/ssl.h>

namespace http {

namespace asio = boost::asio;

// Moves the socket in and keeps only a pointer to the context, so no SSL object or record buffers
// exist until handshake is called.
TlsStream makeTlsStream(asio::ip::tcp::socket socket, access_control::TlsContext& context) {
    return TlsStream(std::move(socket), context);
}

asio::ip::tcp::socket& tcpOf(TlsStream& stream) { return stream.next_layer(); }

// The session is built here rather than in the constructor, so only a client that has sent bytes
// costs an SSL object. The bytes already read are passed to Asio's buffered handshake, so OpenSSL
// reads them before reading more from the socket. On failure the session is dropped at once, and
// async_read_some and async_write_some then have no session to use.
asio::awaitable<boost::system::error_code> TlsStream::handshake(asio::const_buffer firstBytes) {
    session_ = std::make_unique<Session>(socket_, *context_);
    const auto [ec, used] = co_await session_->async_handshake(asio::ssl::stream_base::server, firstBytes,
                                                                asio::as_tuple(asio::use_awaitable));
    if (ec) session_.reset();
    co_return ec;
}

// With no session, because there was no handshake or it failed, there is nothing to close. The
// shutdown's error comes back as a tuple and is dropped, so this never throws.
asio::awaitable<void> TlsStream::shutdown() {
    if (session_) co_await session_->async_shutdown(asio::as_tuple(asio::use_awaitable));
}

// firstBytes is taken by value, so the string lives in the coroutine frame while the handshake
// reads through the buffer that points into it.
asio::awaitable<boost::system::error_code> acceptTls(TlsStream& stream, std::string firstBytes) {
    co_return co_await stream.handshake(asio::buffer(firstBytes));
}

asio::awaitable<void> closeTls(TlsStream& stream) { co_await stream.shutdown(); }

namespace {

// OpenSSL's message callback, for each record and handshake message; the server's alone count.
void noteServerMessage(int sent, int, int contentType, const void* bytes, std::size_t size, SSL*, void* seen) {
    // A nonzero `sent` marks an outgoing message, which is skipped. An empty message has no first
    // byte to look at.
    if (sent != 0 || size == 0) return;
    const auto* data = static_cast<const unsigned char*>(bytes);
    auto& noted = *static_cast<TlsSeen*>(seen);
    // For a handshake message data[0] is its type. For an alert, data[0] is the level and data[1]
    // the description, so only fatal alerts are kept, and a later one overwrites an earlier one.
    if (contentType == SSL3_RT_HANDSHAKE && data[0] == SSL3_MT_CERTIFICATE_REQUEST) noted.certificateAsked = true;
    if (contentType == SSL3_RT_ALERT && size >= 2 && data[0] == SSL3_AL_FATAL) noted.alert = data[1];
}

} // namespace

// The callback argument points into tls.seen, so tls must outlive the stream and every message it
// handles.
ProbeStream makeProbeStream(asio::ip::tcp::socket socket, ProbeTls& tls) {
    ProbeStream stream(std::move(socket), tls.context);
    SSL_set_msg_callback(stream.native_handle(), noteServerMessage);
    SSL_set_msg_callback_arg(stream.native_handle(), &tls.seen);
    return stream;
}

asio::awaitable<void> connectTls(ProbeStream& stream, const std::string& host) {
    // The name goes out for a server that picks its certificate by it.
    SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
    stream.set_verify_mode(asio::ssl::verify_none);
    co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
}

// OpenSSL's own notes say it all; the failure adds nothing to them.
TlsSeen tlsSeenBy(const ProbeTls& tls, const boost::system::error_code&) { return tls.seen; }

} // namespace http
