#include "http/session.h"

#include "access/guard.h"
#include "exchange.h"
#include "socket_policy.h"
#include "tls_stream.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr auto awaitableTuple = asio::as_tuple(asio::use_awaitable);

// A request may make the server hold at most this much of it; bodies are read and dropped.
constexpr std::size_t readBufferLimit = headerLimit + 16 * 1024;
// Once a request is served, a buffer grown past this for a large head is given back before the
// idle wait, so a kept-alive connection costs as little as any other.
constexpr std::size_t idleBufferCapacity = 4096;
constexpr std::string_view continueLine = "HTTP/1.1 100 Continue\r\n\r\n";
// What a client may still send, dropped, before the connection the server ends is closed regardless:
// the part of a refused body already on its way, or requests pipelined behind the last reply.
constexpr std::size_t unreadRestLimit = 1024 * 1024;

// The stream (a plain socket or a TLS stream over one) and its one timer, shared with the
// timer's handler: a handler already queued when the connection ends must still find them.
template <class Stream>
struct Connection {
    Connection(Stream connected, bool onLoopbackAlone)
        : stream(std::move(connected)), timer(stream.get_executor()), loopbackOnly(onLoopbackAlone) {}
    Stream stream;
    asio::steady_timer timer;
    const bool loopbackOnly; // the listener is reachable from this machine alone: Host must name it
    // When the current step must be over. Moving it costs a clock read, never a timer operation:
    // the timer is re-armed only when it wakes, so a busy connection pays nothing per request.
    Clock::time_point deadline = Clock::time_point::max();
    bool ended = false;
    bool writesAtOnce = false; // the socket never blocks a write tried at once
    // The server ends the connection after a reply sent whole, and the client may still be sending
    // (a refusal, or requests already pipelined behind the last reply).
    bool clientMaySend = false;

    auto& socket() { return stream.lowest_layer(); }
};

// Wakes at the deadline or after the shortest limit, whichever comes first, and closes the socket
// once the deadline has passed. A deadline set later lies at least the shortest limit after the
// moment it is set, so waking that often never misses one.
template <class Stream>
void watch(std::shared_ptr<Connection<Stream>> connection, Clock::duration shortest) {
    auto& timer = connection->timer;
    timer.expires_at(std::min(connection->deadline, Clock::now() + shortest));
    timer.async_wait([connection = std::move(connection), shortest](error_code ec) mutable {
        if (ec || connection->ended) return;
        if (Clock::now() >= connection->deadline) {
            error_code ignored;
            connection->socket().close(ignored); // the pending read or write ends with an error
            return;
        }
        watch(std::move(connection), shortest);
    });
}

// Ends the watch however the connection ends, a handler's exception included.
template <class Stream>
struct WatchEnd {
    Connection<Stream>& connection;
    ~WatchEnd() {
        connection.ended = true;
        connection.timer.cancel();
        error_code ignored;
        connection.socket().shutdown(tcp::socket::shutdown_send, ignored);
        connection.socket().close(ignored);
    }
};

template <class Stream>
std::shared_ptr<Connection<Stream>> startConnection(Stream stream, const TimeLimits& limits, bool loopbackOnly) {
    auto connection = std::make_shared<Connection<Stream>>(std::move(stream), loopbackOnly);
    connection->deadline = Clock::now() + limits.head;
    watch(connection, std::min({limits.head, limits.idle, limits.body, limits.send}));
    return connection;
}

// Counts one of the activity's figures for as long as it lives, a handler's exception included.
class Counting {
public:
    explicit Counting(std::atomic<int>* count) : count_(count) {
        if (count_ != nullptr) count_->fetch_add(1, std::memory_order_relaxed);
    }
    Counting(Counting&& moved) noexcept : count_(std::exchange(moved.count_, nullptr)) {}
    Counting(const Counting&) = delete;
    Counting& operator=(const Counting&) = delete;
    Counting& operator=(Counting&&) = delete;
    ~Counting() {
        if (count_ != nullptr) count_->fetch_sub(1, std::memory_order_release);
    }

private:
    std::atomic<int>* count_;
};

// Reads one request head. The parser leaves an incomplete head in the buffer, and bytes already
// there (a pipelined request) are parsed before anything is read. After a reply, the head's limit
// starts with its first byte; until then the idle limit set by the caller holds.
// The parser checks its size limit only within one call and takes complete lines as they come, so
// the limit is kept here, over the whole head: what the parser took plus the unfinished rest.
template <class Stream>
asio::awaitable<error_code> readHead(Connection<Stream>& connection, beast::flat_buffer& buffer, RequestParser& parser,
                                     Clock::duration limit, bool idle) {
    std::size_t taken = 0;
    for (;;) {
        if (buffer.size() > 0) {
            if (idle) {
                connection.deadline = Clock::now() + limit;
                idle = false;
            }
            error_code ec;
            const auto used = parser.put(buffer.data(), ec);
            buffer.consume(used);
            taken += used;
            if (ec != bhttp::error::need_more) co_return ec;
        }
        // The head is unfinished, so all that is buffered belongs to it.
        const auto held = taken + buffer.size();
        if (held >= headerLimit) co_return bhttp::error::header_limit;
        const auto size = beast::read_size(buffer, headerLimit - held);
        if (size == 0) co_return bhttp::error::buffer_overflow;
        const auto [ec, read] = co_await connection.stream.async_read_some(buffer.prepare(size), awaitableTuple);
        buffer.commit(read);
        if (ec == asio::error::eof) {
            if (!parser.got_some()) co_return bhttp::error::end_of_stream;
            error_code cut;
            parser.put_eof(cut);
            co_return cut;
        }
        if (ec) co_return ec;
    }
}

// A client that asked to hear first (RFC 9110 §10.1.1) is told to send the body it has not begun
// to send; HTTP/1.0 knows no such answer.
bool awaitsContinue(const RequestParser& parser, const beast::flat_buffer& buffer) {
    const auto& head = parser.get();
    const auto expect = head.find(bhttp::field::expect);
    return expect != head.end() && beast::iequals(expect->value(), "100-continue") && head.version() == 11 &&
           !parser.is_done() && buffer.size() == 0;
}

// Reads and drops the body in bounded chunks, so an upload costs no memory. The whole body must
// arrive within the limit: it is small, and a client trickling it holds the connection no longer.
template <class Stream>
asio::awaitable<error_code> discardBody(Connection<Stream>& connection, beast::flat_buffer& buffer, RequestParser& parser,
                                        Clock::duration limit) {
    connection.deadline = Clock::now() + limit;
    std::unique_ptr<char[]> chunk;
    while (!parser.is_done()) {
        if (!chunk) chunk = std::make_unique<char[]>(discardChunk);
        parser.get().body().data = chunk.get();
        parser.get().body().size = discardChunk;
        const auto [ec, read] = co_await bhttp::async_read_some(connection.stream, buffer, parser, awaitableTuple);
        if (ec && ec != bhttp::error::need_buffer) co_return ec;
    }
    co_return error_code{};
}

// Writes the two pieces in order, in one gathered write where the socket takes them; a write that
// stops short is continued, each piece with the limit afresh.
template <class Stream>
asio::awaitable<error_code> writeBytes(Connection<Stream>& connection, std::string_view first, std::string_view second,
                                       Clock::duration limit) {
    const asio::const_buffer firstBytes(first.data(), first.size());
    const asio::const_buffer secondBytes(second.data(), second.size());
    for (std::size_t sent = 0; sent < first.size() + second.size();) {
        const auto rest = sent < first.size() ? std::array{firstBytes + sent, secondBytes}
                                              : std::array{secondBytes + (sent - first.size()), asio::const_buffer()};
        // Tried at once first where that spares a queued completion (see writeRepliesAtOnce): a
        // reply that fits the socket's buffer, as nearly all do, then goes out in that one call.
        error_code ec = asio::error::would_block;
        std::size_t written = 0;
        if (connection.writesAtOnce) written = connection.stream.write_some(rest, ec);
        if (ec == asio::error::would_block) {
            connection.deadline = Clock::now() + limit;
            std::tie(ec, written) = co_await connection.stream.async_write_some(rest, awaitableTuple);
        }
        if (ec) co_return ec;
        sent += written;
    }
    co_return error_code{};
}

// Head and body go out together; the head buffer is the connection's own, reused.
template <class Stream>
asio::awaitable<error_code> writeReply(Connection<Stream>& connection, const Reply& reply, std::string& head,
                                       Clock::duration limit) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    writeHead(reply, std::chrono::duration_cast<std::chrono::seconds>(now).count(), head);
    co_return co_await writeBytes(connection, head, reply.headOnly ? std::string_view() : reply.response.content(), limit);
}

// A request read and let through: its outcome, the protection whose headers go on its reply, and
// its place among the requests being answered (from the end of its body until its reply is sent).
struct Admitted {
    Outcome outcome;
    std::shared_ptr<const access_control::Protection> protection;
    Counting replying;
};

// Reads one request and decides its answer; a request refused is answered here. Empty once the
// connection is to end. Its frame (the parser, the refusals) is gone before a handler waits.
template <class Stream>
asio::awaitable<std::optional<Admitted>> admitRequest(Connection<Stream>& connection, beast::flat_buffer& buffer,
                                                      std::string& head, const Router& router, const TimeLimits& limits,
                                                      Activity* activity, const access_control::Guard* guard, bool idle) {
    RequestParser parser;
    limitParser(parser);
    auto ec = co_await readHead(connection, buffer, parser, limits.head, idle);
    if (!ec) {
        if (const auto refusal = refusalOfHead(parser.get(), connection.loopbackOnly)) {
            connection.clientMaySend = !co_await writeReply(connection, *refusal, head, limits.send);
            co_return std::nullopt;
        }
        if (awaitsContinue(parser, buffer)) ec = co_await writeBytes(connection, continueLine, {}, limits.send);
    }
    if (!ec) ec = co_await discardBody(connection, buffer, parser, limits.body);
    if (ec) {
        // A client that goes away is normal; only a message we cannot parse gets an answer.
        const auto unread = buffer.cdata();
        const auto refusal = refusalFor(ec, {static_cast<const char*>(unread.data()), unread.size()});
        if (refusal) connection.clientMaySend = !co_await writeReply(connection, *refusal, head, limits.send);
        co_return std::nullopt;
    }
    // The handler takes the time it needs (a snapshot's CPU sample, a slow volume), and so does
    // a password's check.
    connection.deadline = Clock::time_point::max();
    Counting replying(activity != nullptr ? &activity->replying : nullptr);
    // Every path is behind the password, the routes added later too: the check comes before routing.
    auto protection = guard != nullptr ? guard->current() : nullptr;
    if (protection && protection->passwords) {
        const auto field = parser.get().find(bhttp::field::authorization);
        std::optional<std::string_view> authorization;
        if (field != parser.get().end()) authorization = std::string_view(field->value().data(), field->value().size());
        // A client that has gone while its check waited is not worth the check.
        const auto client = connection.socket().native_handle();
        const auto admission = co_await guard->admits(protection, authorization, [client] { return !peerHasClosed(client); });
        if (admission == access_control::Guard::Admission::refused)
            co_return Admitted{{refusalOfCredentials(parser.get())}, std::move(protection), std::move(replying)};
        if (admission == access_control::Guard::Admission::busy)
            co_return Admitted{{refusalOfBusyChecks(parser.get())}, std::move(protection), std::move(replying)};
    }
    co_return Admitted{respond(router, parser.get()), std::move(protection), std::move(replying)};
}

// One request and its reply, alive only while a request is under way, so an idle connection holds
// no more than serveRequests' small frame. While a handler waits (a snapshot's half second) only
// this frame and the handler's are held: the outcome, not the parser. False once the connection
// is to end.
template <class Stream>
asio::awaitable<bool> serveRequest(Connection<Stream>& connection, beast::flat_buffer& buffer, std::string& head,
                                   const Router& router, const TimeLimits& limits, Activity* activity,
                                   const access_control::Guard* guard, bool idle) {
    auto admitted = co_await admitRequest(connection, buffer, head, router, limits, activity, guard, idle);
    if (!admitted) co_return false;
    // Most requests are answered without a coroutine of their own; only a waiting handler is awaited.
    auto& reply = admitted->outcome.reply;
    if (admitted->outcome.task.valid()) reply.response = co_await std::move(admitted->outcome.task);
    if (admitted->protection)
        for (const auto& [name, value] : admitted->protection->headers) reply.response.set(name, value);
    if (activity != nullptr && activity->stopping.load(std::memory_order_relaxed)) reply.keepAlive = false;
    if (co_await writeReply(connection, reply, head, limits.send)) co_return false;
    if (!reply.keepAlive) {
        // Requests already pipelined behind this reply would turn the close into a reset.
        error_code unknown;
        connection.clientMaySend = buffer.size() > 0 || connection.socket().available(unknown) > 0;
        co_return false;
    }
    connection.deadline = Clock::now() + limits.idle;
    co_return true;
}

// Requests read and answered one after another while keep-alive holds.
template <class Stream>
asio::awaitable<void> serveRequests(Connection<Stream>& connection, const Router& router, const TimeLimits& limits,
                                    Activity* activity, const access_control::Guard* guard) {
    beast::flat_buffer buffer(readBufferLimit);
    std::string head;
    for (bool idle = false;; idle = true) {
        // The wait for a request's first bytes happens here, where little is held: ten thousand
        // open but silent connections then cost a socket, a timer and this frame each.
        if (buffer.size() == 0) {
            if (buffer.capacity() > idleBufferCapacity) buffer.shrink_to_fit();
            const auto room = buffer.prepare(beast::read_size(buffer, 65536));
            const auto [ec, read] = co_await connection.stream.async_read_some(room, awaitableTuple);
            buffer.commit(read);
            if (ec) break; // gone, or silent past its limit: nothing to answer
        }
        const bool more = co_await serveRequest(connection, buffer, head, router, limits, activity, guard, idle);
        if (!more) break;
    }
}

// The first bytes a TLS client sends are a handshake record; these are how HTTP requests start.
// Go's servers answer such a request in plain HTTP instead of failing the handshake, and so does
// this one, so that a user who typed http:// learns why.
bool looksLikeHttp(std::string_view first) {
    first = first.substr(0, 5);
    constexpr std::array starts{std::string_view("GET /"), std::string_view("HEAD "), std::string_view("POST "),
                                std::string_view("PUT /"), std::string_view("OPTIO")};
    return !first.empty() && std::ranges::any_of(starts, [&](std::string_view start) { return start.starts_with(first); });
}

// A socket closed with bytes unread sends a reset, and the reset can overtake the answer just sent
// (a client that reads late then sees only the reset; Windows clients drop what they had received).
// So when the server ends a connection the client may still be sending on, the sending side is shut
// first and what still comes is dropped until the client closes, at most `limit` bytes; the
// caller's deadline bounds the time.
asio::awaitable<void> dropUntilClosed(tcp::socket& socket, std::size_t limit) {
    error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    std::array<char, 4096> scratch{};
    for (std::size_t dropped = 0; dropped < limit;) {
        const auto [ec, read] = co_await socket.async_read_some(asio::buffer(scratch), awaitableTuple);
        if (ec) break;
        dropped += read;
    }
}

using http::tcpOf; // beside the plain socket's own
tcp::socket& tcpOf(tcp::socket& socket) { return socket; }

// What the client still sends when the server ends the connection, dropped; over TLS, after the
// close_notify, so that the TLS layer takes no part in it.
template <class Stream>
asio::awaitable<void> lingerBeforeClose(Connection<Stream>& connection, const TimeLimits& limits) {
    if (!connection.clientMaySend || !connection.socket().is_open()) co_return;
    // The shortest limit: the watch wakes at least that often, so this deadline is met.
    connection.deadline = Clock::now() + std::min({limits.head, limits.idle, limits.body, limits.send});
    co_await dropUntilClosed(tcpOf(connection.stream), unreadRestLimit);
}

// The plain answer, then the request dropped until the client closes (at most a head's worth).
asio::awaitable<void> answerPlainRequest(tcp::socket& socket) {
    Reply reply{textError(400, "400 Bad Request: this server speaks HTTPS; use https://")};
    std::string head;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    writeHead(reply, std::chrono::duration_cast<std::chrono::seconds>(now).count(), head);
    const std::array pieces{asio::buffer(head), asio::buffer(reply.response.body)};
    const auto [ec, written] = co_await asio::async_write(socket, pieces, awaitableTuple);
    if (!ec) co_await dropUntilClosed(socket, headerLimit);
}

// The client's first record, read whole before any TLS state is made: a client that sends nothing,
// or trickles its hello, holds only the bytes it sent. The first five bytes tell a TLS record
// (type, version, length) from a plain HTTP request; what is not a handshake record, or claims more
// than a record may hold, is handed on as it came, for the handshake to refuse. Empty when the
// client went away first.
asio::awaitable<std::string> readFirstRecord(tcp::socket& socket) {
    constexpr std::size_t headerSize = 5;
    constexpr std::size_t largestRecord = 16 * 1024 + 2048; // TLS 1.2's ciphertext bound, the widest
    std::array<unsigned char, headerSize> header{};
    const auto [headerError, seen] = co_await asio::async_read(socket, asio::buffer(header), awaitableTuple);
    if (headerError) co_return std::string();
    std::string record(header.begin(), header.end());
    constexpr unsigned char handshakeRecord = 0x16;
    const std::size_t length = std::size_t{header[3]} << 8 | header[4];
    if (header[0] != handshakeRecord || length > largestRecord) co_return record;
    // Grown as the bytes come, so that a claimed length costs nothing until it is sent.
    const auto whole = headerSize + length;
    while (record.size() < whole) {
        const auto held = record.size();
        record.resize(std::min(whole, std::max<std::size_t>(2 * held, 512)));
        const auto [ec, read] = co_await socket.async_read_some(asio::buffer(record.data() + held, record.size() - held),
                                                                 awaitableTuple);
        record.resize(held + read);
        if (ec) co_return std::string();
    }
    co_return record;
}

asio::awaitable<void> serveTls(tcp::socket socket, access_control::TlsContext& context, const Router& router,
                               const TimeLimits& limits, Activity* activity, const access_control::Guard* guard,
                               bool loopbackOnly) {
    const auto connection = startConnection(makeTlsStream(std::move(socket), context), limits, loopbackOnly);
    const WatchEnd<TlsStream> end{*connection};
    // The head's limit, set at the start, bounds the first record and the handshake together:
    // trickled bytes never extend it.
    auto first = co_await readFirstRecord(tcpOf(connection->stream));
    if (first.empty()) co_return;
    constexpr char handshakeRecord = 0x16;
    if (first[0] != handshakeRecord) {
        if (looksLikeHttp(first)) co_await answerPlainRequest(tcpOf(connection->stream));
        co_return;
    }
    const Counting holdsTls(activity != nullptr ? &activity->tlsStates : nullptr);
    // A failed handshake (a version below the minimum, a missing client certificate) is the
    // client's to report; the server closes quietly.
    if (co_await acceptTls(connection->stream, std::move(first))) co_return;
    co_await serveRequests(*connection, router, limits, activity, guard);
    if (!connection->socket().is_open()) co_return;
    // close_notify, so that the client can tell the end from a cut; the send limit bounds a
    // client that never answers it.
    connection->deadline = Clock::now() + limits.send;
    co_await closeTls(connection->stream);
    co_await lingerBeforeClose(*connection, limits);
}

} // namespace

asio::awaitable<void> serveConnection(tcp::socket socket, const Router& router, TimeLimits limits,
                                      Activity* activity, const access_control::Guard* guard, bool loopbackOnly) {
    // The protection is taken once for the connection's TLS; each request takes it again for its
    // password and headers, so a changed file applies to kept-alive connections' next requests.
    if (const auto protection = guard != nullptr ? guard->current() : nullptr; protection && protection->tls) {
        co_await serveTls(std::move(socket), *protection->tls, router, limits, activity, guard, loopbackOnly);
        co_return;
    }
    const auto connection = startConnection(std::move(socket), limits, loopbackOnly);
    const WatchEnd<tcp::socket> end{*connection};
    if (writeRepliesAtOnce()) {
        error_code blocking;
        connection->socket().non_blocking(true, blocking);
        connection->writesAtOnce = !blocking;
    }
    co_await serveRequests(*connection, router, limits, activity, guard);
    co_await lingerBeforeClose(*connection, limits);
}

} // namespace http
