#pragma once
// TLS over a connection's socket through SChannel: the server's side for the sessions, the
// client's for the readiness probe. SChannel only transforms bytes (AcceptSecurityContext,
// InitializeSecurityContext, DecryptMessage, EncryptMessage, all CPU work on the connection's
// thread); this stream moves them over the socket without blocking a thread. Reads and writes take
// turns on these connections (HTTP/1.1), so a read may send the token a TLS 1.3 message after the
// handshake calls for.
#include "access/tls_context.h"
#include "http/probe_verdict.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace http {

class TlsStream {
public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;
    using lowest_layer_type = boost::asio::ip::tcp::socket;

    TlsStream(boost::asio::ip::tcp::socket socket, access_control::TlsContext& context);
    // The client's side, for the readiness probe; `seen` notes the server's request for a
    // certificate.
    TlsStream(boost::asio::ip::tcp::socket socket, CredHandle* clientCredentials, TlsSeen* seen);
    TlsStream(TlsStream&&) noexcept;
    TlsStream& operator=(TlsStream&&) = delete;
    ~TlsStream();

    executor_type get_executor() { return socket_.get_executor(); }
    boost::asio::ip::tcp::socket& lowest_layer() { return socket_; }
    boost::asio::ip::tcp::socket& next_layer() { return socket_; }

    // Plaintext of the records received, as they come.
    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            ReadOperation<Buffers>{*this, buffers}, token, socket_);
    }

    // One record of at most StreamSizes' cbMaximumMessage bytes, gathered from `buffers`.
    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            WriteOperation<Buffers>{*this, buffers}, token, socket_);
    }

    // A record is always written whole, so nothing goes out at once: the caller writes async.
    template <class Buffers>
    std::size_t write_some(const Buffers&, boost::system::error_code& ec) {
        ec = boost::asio::error::would_block;
        return 0;
    }

    // The steps the operations and the handshake take; SChannel is called in these alone.
    enum class Want { plaintext, more, send, closed, failed };
    Want decrypt();                             // a record from what is held, when no plaintext waits
    boost::asio::const_buffer pendingToken() const; // Want::send: this goes to the peer, then decrypt again
    void tokenSent();
    boost::asio::const_buffer plaintext() const; // what a read hands out next
    void consumePlaintext(std::size_t size);
    boost::asio::mutable_buffer inputRoom();    // where the socket's next bytes go; empty when full
    void received(std::size_t size);
    boost::asio::mutable_buffer plaintextRoom(); // one record's plaintext, encrypted in place
    boost::system::error_code seal(std::size_t size);
    boost::asio::const_buffer sealed() const;    // the record, ready to send
    boost::system::error_code failure() const { return failure_; }

    // The server's handshake over the client's first bytes, already read from the socket.
    boost::asio::awaitable<boost::system::error_code> handshake(std::string firstBytes);
    boost::asio::awaitable<boost::system::error_code> connect(const std::string& host);
    boost::asio::awaitable<void> shutdown();

private:
    template <class Buffers>
    struct ReadOperation {
        TlsStream& stream;
        Buffers buffers;
        bool reading = false;

        bool sending = false;

        template <class Self>
        void operator()(Self& self, boost::system::error_code ec = {}, std::size_t read = 0) {
            if (reading) {
                reading = false;
                if (ec) return self.complete(ec, 0);
                stream.received(read);
            }
            if (sending) {
                sending = false;
                if (ec) return self.complete(ec, 0);
                stream.tokenSent();
            }
            for (;;) {
                if (stream.plaintext().size() > 0 || boost::asio::buffer_size(buffers) == 0) {
                    const auto copied = boost::asio::buffer_copy(buffers, stream.plaintext());
                    stream.consumePlaintext(copied);
                    return self.complete({}, copied);
                }
                switch (stream.decrypt()) {
                case Want::plaintext: continue;
                case Want::closed: return self.complete(boost::asio::error::eof, 0);
                case Want::failed: return self.complete(stream.failure(), 0);
                case Want::send:
                    sending = true;
                    return boost::asio::async_write(stream.socket_, stream.pendingToken(), std::move(self));
                case Want::more: break;
                }
                const auto room = stream.inputRoom();
                if (room.size() == 0) return self.complete(boost::asio::error::message_size, 0);
                reading = true;
                return stream.socket_.async_read_some(room, std::move(self));
            }
        }
    };

    template <class Buffers>
    struct WriteOperation {
        TlsStream& stream;
        Buffers buffers;
        std::size_t taken = 0;
        bool writing = false;

        template <class Self>
        void operator()(Self& self, boost::system::error_code ec = {}, std::size_t = 0) {
            if (writing) return self.complete(ec, ec ? 0 : taken);
            taken = boost::asio::buffer_copy(stream.plaintextRoom(), buffers);
            if (taken == 0) return self.complete({}, 0);
            if (const auto sealError = stream.seal(taken)) return self.complete(sealError, 0);
            writing = true;
            boost::asio::async_write(stream.socket_, stream.sealed(), std::move(self));
        }
    };

    struct Session; // the security context, its protocol and record sizes, once the handshake is over
    struct ContextAnswer;
    boost::asio::ip::tcp::socket socket_;
    // The steps both sides' handshakes share: one context call over the bytes held (the client's
    // first call has none), the peer's next bytes after those held, a token sent whole, and what
    // SChannel left unread moved to the front.
    ContextAnswer callContext(win32::SecurityContext& context);
    boost::asio::awaitable<boost::system::error_code> negotiate(bool readFirst);
    boost::asio::awaitable<boost::system::error_code> readHandshake();
    boost::asio::awaitable<boost::system::error_code> sendHandshake(boost::asio::const_buffer token);
    void keepLast(std::size_t kept);
    boost::asio::awaitable<boost::system::error_code> established(win32::SecurityContext context);
    // The server's control tokens: close_notify, or the alert that refuses a client.
    boost::asio::awaitable<bool> sendControl(void* token, unsigned long size);
    // A TLS 1.3 message after the handshake, held at the front: the context call takes it.
    Want takePostHandshake();
    access_control::TlsContext* context_ = nullptr; // the server's side
    CredHandle* clientCredentials_ = nullptr;       // the client's side
    std::wstring targetName_;
    TlsSeen* seen_ = nullptr;
    std::unique_ptr<Session> session_;
    // After a TLS 1.3 message after the handshake: whether the context call waits for it, first
    // for more bytes, and the token it gave, sent before anything else is read.
    enum class PostHandshake { none, call, readThenCall, failAfterSend };
    PostHandshake postHandshake_ = PostHandshake::none;
    std::vector<char> pendingToken_;
    // Bytes from the socket not yet taken by SChannel, then the plaintext of the last record. Empty
    // until the handshake starts, then grown with what the peer sends, up to handshakeInputLimit.
    std::vector<char> input_;
    std::size_t held_ = 0;
    std::size_t plainStart_ = 0, plainEnd_ = 0; // the plaintext, inside input_
    std::size_t extraStart_ = 0;                // the next record's bytes, after the plaintext
    std::vector<char> output_;                  // header, plaintext, trailer of one record
    std::size_t sealedSize_ = 0;
    boost::system::error_code failure_;
};

TlsStream makeTlsStream(boost::asio::ip::tcp::socket socket, access_control::TlsContext& context);
boost::asio::ip::tcp::socket& tcpOf(TlsStream& stream);

// The server's handshake over the client's first bytes, already read from the socket; an error
// when it fails, or when the client's certificate is refused.
boost::asio::awaitable<boost::system::error_code> acceptTls(TlsStream& stream, std::string firstBytes);

// Sends close_notify and waits for the client's (or its close).
boost::asio::awaitable<void> closeTls(TlsStream& stream);


// The probe's client side: it asks its own server, so it checks no certificate. The stream notes
// in `seen` the server's request for a certificate.
struct ProbeTls {
    win32::Credentials credentials;
    TlsSeen seen;
};
using ProbeStream = TlsStream;
ProbeStream makeProbeStream(boost::asio::ip::tcp::socket socket, ProbeTls& tls);
// Throws on failure, as the probe's other steps do.
boost::asio::awaitable<void> connectTls(ProbeStream& stream, const std::string& host);
// What the probe's TLS saw of the server, once the exchange failed with `failure`.
TlsSeen tlsSeenBy(const ProbeTls& tls, const boost::system::error_code& failure);

} // namespace http
