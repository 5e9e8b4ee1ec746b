// SChannel's stream mode: AcceptSecurityContext until the handshake is over, then one record per
// DecryptMessage and EncryptMessage, each in place in the stream's own two buffers.
#include "tls_stream.h"

#include "console/log.h"
#include "schannel_steps.h"
#include "win32/errors.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <schannel.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace http {

namespace asio = boost::asio;
using boost::system::error_code;
// A completion token that hands back the error and the result as a tuple instead of throwing, so
// each failure becomes an error_code to return.
constexpr auto awaitableTuple = asio::as_tuple(asio::use_awaitable);

// Exists only once the handshake is over; its absence is what makes decrypt report not_connected
// and plaintextRoom give no room.
struct TlsStream::Session {
    win32::SecurityContext context;
    SecPkgContext_StreamSizes sizes{};
    // Chooses how recordOutcome reads a status, since post-handshake messages differ between TLS
    // 1.2 and 1.3.
    bool tls13 = false;
};

// What one context call gave: its answer, its token (a flight, or an alert) and how many of the
// bytes it was handed it left unread.
struct TlsStream::ContextAnswer {
    SECURITY_STATUS status = SEC_E_OK;
    // Owns the token SSPI allocated (ISC_REQ_ALLOCATE_MEMORY and the server's requirements), so it
    // is released with the answer.
    win32::ContextBuffer token;
    unsigned long tokenSize = 0;
    // Counted from the end of the input; keepLast moves those bytes to the front.
    std::size_t extra = 0;
};

namespace {

// Keeps the SSPI status as the error's value in the system category, which is what lets tlsSeenBy
// map a failure back to a received alert.
error_code errorOf(SECURITY_STATUS status) {
    return {static_cast<int>(status), boost::system::system_category()};
}

// Formats the status as eight upper-case hex digits for the log line.
std::string hexOf(SECURITY_STATUS status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status));
    return text;
}

SecBufferDesc describe(SecBuffer* buffers, unsigned long count) { return {SECBUFFER_VERSION, count, buffers}; }

// The first buffer of `type` an SSPI call left, or none.
const SecBuffer* find(const SecBuffer* buffers, std::size_t count, unsigned long type) {
    // Scans every buffer, so a type SSPI did not leave gives nullptr rather than a stale entry.
    const auto found = std::find_if(buffers, buffers + count, [type](const SecBuffer& buffer) { return buffer.BufferType == type; });
    return found == buffers + count ? nullptr : found;
}

// Manual credential validation leaves the server's certificate unchecked by SChannel, and
// ISC_REQ_STREAM matches the stream-mode calls used after the handshake.
constexpr unsigned long clientRequirements = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                             ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                             ISC_REQ_MANUAL_CRED_VALIDATION;

} // namespace

// Server side: a non-null context_ is what marks a stream as the accepting side in callContext,
// negotiate and shutdown.
TlsStream::TlsStream(asio::ip::tcp::socket socket, access_control::TlsContext& context)
    : socket_(std::move(socket)), context_(&context) {}
// Client side, for probing: the credentials and seen record are borrowed, so their owner must
// outlive the stream.
TlsStream::TlsStream(asio::ip::tcp::socket socket, CredHandle* clientCredentials, TlsSeen* seen)
    : socket_(std::move(socket)), clientCredentials_(clientCredentials), seen_(seen) {}
TlsStream::TlsStream(TlsStream&&) noexcept = default;
TlsStream::~TlsStream() = default;

// Covers only the part of the last decrypted record not yet consumed.
asio::const_buffer TlsStream::plaintext() const { return {input_.data() + plainStart_, plainEnd_ - plainStart_}; }

// Clamped, so consuming more than is left just empties the plaintext.
void TlsStream::consumePlaintext(std::size_t size) { plainStart_ += std::min(size, plainEnd_ - plainStart_); }

asio::mutable_buffer TlsStream::inputRoom() { return {input_.data() + held_, input_.size() - held_}; }

void TlsStream::received(std::size_t size) {
    // Clamped to the free room, so held_ never passes the buffer's end whatever size the caller
    // reports.
    held_ += std::min(size, input_.size() - held_);
    // New bytes are what a waiting post-handshake exchange needed, so the next decrypt calls the
    // context again.
    if (postHandshake_ == PostHandshake::readThenCall) postHandshake_ = PostHandshake::call;
}

asio::const_buffer TlsStream::pendingToken() const { return asio::buffer(pendingToken_); }

void TlsStream::tokenSent() { pendingToken_.clear(); }

// Decrypts one record in place; the caller reads plaintext(), sends pendingToken(), or reads into
// inputRoom() as the returned Want says.
TlsStream::Want TlsStream::decrypt() {
    if (!session_) {
        failure_ = asio::error::not_connected;
        return Want::failed;
    }
    // A failing post-handshake token has been sent by now; the failure stays reported on every
    // later call.
    if (postHandshake_ == PostHandshake::failAfterSend) return Want::failed;
    // The last record's plaintext is all handed out: the next record's bytes move to the front.
    if (extraStart_ > 0) {
        // For example, held_ 100 with extraStart_ 70 moves 30 bytes to the front and leaves held_
        // 30.
        std::memmove(input_.data(), input_.data() + extraStart_, held_ - extraStart_);
        held_ -= extraStart_;
        extraStart_ = plainStart_ = plainEnd_ = 0;
    }
    // No new bytes yet since the last context call, so it would only repeat.
    if (postHandshake_ == PostHandshake::readThenCall) return Want::more;
    if (postHandshake_ == PostHandshake::call) return takePostHandshake();
    if (held_ == 0) return Want::more;
    // One data buffer over everything held; DecryptMessage rewrites the other three as header,
    // data, trailer and extra.
    SecBuffer buffers[4] = {{static_cast<unsigned long>(held_), SECBUFFER_DATA, input_.data()},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr}};
    auto description = describe(buffers, 4);
    const auto status = DecryptMessage(session_->context.get(), &description, 0, nullptr);
    const auto* extra = find(buffers, 4, SECBUFFER_EXTRA);
    // How many bytes at the end belong to the next record, after this status.
    const auto kept = schannel::bytesKept(status, held_, extra != nullptr ? extra->cbBuffer : 0);
    switch (schannel::recordOutcome(status, session_->tls13)) {
    case schannel::RecordOutcome::data: {
        extraStart_ = held_ - kept;
        if (const auto* data = find(buffers, 4, SECBUFFER_DATA); data != nullptr && data->cbBuffer > 0) {
            // The plaintext lies inside input_, decrypted in place, so its position is an offset
            // into it.
            plainStart_ = static_cast<std::size_t>(static_cast<const char*>(data->pvBuffer) - input_.data());
            plainEnd_ = plainStart_ + data->cbBuffer;
        }
        // Left at 0, the next decrypt would skip the compaction and the reset of plainStart_ and
        // plainEnd_, and run DecryptMessage again on bytes already decrypted.
        if (extraStart_ == 0) extraStart_ = held_; // the record used all that was held
        return Want::plaintext;
    }
    case schannel::RecordOutcome::postHandshake:
        // A handshake record carries no application data: its bytes, SECBUFFER_EXTRA, are the
        // context call's input.
        keepLast(kept);
        // Set before the call so that, if it needs a read first, received and decrypt pick it up
        // from there.
        postHandshake_ = PostHandshake::call;
        return takePostHandshake();
    case schannel::RecordOutcome::readMore: return Want::more;
    case schannel::RecordOutcome::closed: return Want::closed;
    case schannel::RecordOutcome::fail: break;
    }
    failure_ = errorOf(status);
    return Want::failed;
}

// Runs context calls on the held bytes until one needs more input, a token to go out, completion
// or failure; each outcome sets postHandshake_ for the next decrypt.
TlsStream::Want TlsStream::takePostHandshake() {
    for (;;) {
        auto answer = callContext(session_->context);
        // A request for a certificate now is refused: this client offered no post-handshake one.
        const auto step = schannel::handshakeStep(answer.status, answer.token != nullptr && answer.tokenSize > 0,
                                                  answer.extra, true);
        keepLast(schannel::bytesKept(answer.status, held_, answer.extra));
        // The token is copied, since the answer frees its SSPI buffer when it goes out of scope.
        if (step.send) {
            const auto* token = static_cast<const char*>(answer.token.get());
            pendingToken_.assign(token, token + answer.tokenSize);
        }
        switch (step.next) {
        case schannel::HandshakeNext::read:
            // After the caller's next read, received turns this into call.
            postHandshake_ = PostHandshake::readThenCall;
            return step.send ? Want::send : Want::more;
        case schannel::HandshakeNext::again:
            if (step.send) return Want::send; // the call comes after the send
            // Nothing to send, so the next call can run on what is still held.
            continue;
        case schannel::HandshakeNext::done:
            postHandshake_ = PostHandshake::none;
            return step.send ? Want::send : Want::plaintext; // no plaintext yet: the caller decrypts on
        case schannel::HandshakeNext::fail:
            failure_ = errorOf(answer.status);
            // The alert token still goes out first; decrypt then keeps failing.
            postHandshake_ = PostHandshake::failAfterSend;
            return step.send ? Want::send : Want::failed;
        }
    }
}

// Sized once to header, largest message and trailer, so seal can encrypt in place. Say header 5,
// message 16384, trailer 36: 16425 bytes, room of 16384 at offset 5.
asio::mutable_buffer TlsStream::plaintextRoom() {
    if (!session_) return {};
    const auto& sizes = session_->sizes;
    if (output_.empty()) output_.resize(sizes.cbHeader + sizes.cbMaximumMessage + sizes.cbTrailer);
    return {output_.data() + sizes.cbHeader, sizes.cbMaximumMessage};
}

// Expects plaintextRoom to have been called and size to fit its room; session_ is not checked
// here.
error_code TlsStream::seal(std::size_t size) {
    const auto& sizes = session_->sizes;
    char* header = output_.data();
    SecBuffer buffers[4] = {{sizes.cbHeader, SECBUFFER_STREAM_HEADER, header},
                            {static_cast<unsigned long>(size), SECBUFFER_DATA, header + sizes.cbHeader},
                            {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, header + sizes.cbHeader + size},
                            {0, SECBUFFER_EMPTY, nullptr}};
    auto description = describe(buffers, 4);
    if (const auto status = EncryptMessage(session_->context.get(), 0, &description, 0); status != SEC_E_OK)
        return errorOf(status);
    // Summed from what EncryptMessage wrote back, since the trailer it used can be shorter than
    // the room given.
    sealedSize_ = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
    return {};
}

asio::const_buffer TlsStream::sealed() const { return {output_.data(), sealedSize_}; }

asio::awaitable<error_code> TlsStream::readHandshake() {
    // The room grows with what the peer sends: a hello costs what it is, not the limit.
    if (held_ == input_.size() && input_.size() < schannel::handshakeInputLimit)
        input_.resize(std::min(schannel::handshakeInputLimit, std::max<std::size_t>(2 * input_.size(), 4096)));
    // Growth starts at 4096 and doubles up to handshakeInputLimit, only when the buffer is full: 0
    // becomes 4096, then 8192.
    const auto room = inputRoom();
    // The limit is reached and the peer's flight still did not fit.
    if (room.size() == 0) co_return asio::error::message_size;
    const auto [ec, read] = co_await socket_.async_read_some(room, awaitableTuple);
    if (!ec) received(read);
    co_return ec;
}

asio::awaitable<error_code> TlsStream::sendHandshake(asio::const_buffer token) {
    // async_write sends the whole token or fails.
    const auto [ec, written] = co_await asio::async_write(socket_, token, awaitableTuple);
    co_return ec;
}

// Keeps the last kept bytes: held_ 100 with kept 20 moves bytes 80 to 99 to the front. kept must
// not exceed held_.
void TlsStream::keepLast(std::size_t kept) {
    std::memmove(input_.data(), input_.data() + (held_ - kept), kept);
    held_ = kept;
}

// One AcceptSecurityContext (server) or InitializeSecurityContextW (client) over every held byte;
// the caller moves what is left with keepLast.
TlsStream::ContextAnswer TlsStream::callContext(win32::SecurityContext& context) {
    SecBuffer input[2] = {{static_cast<unsigned long>(held_), SECBUFFER_TOKEN, input_.data()}, {0, SECBUFFER_EMPTY, nullptr}};
    SecBuffer output[2] = {{0, SECBUFFER_TOKEN, nullptr}, {0, SECBUFFER_ALERT, nullptr}};
    auto inputDescription = describe(input, 2);
    // Only the server asks for an alert buffer.
    auto outputDescription = describe(output, context_ != nullptr ? 2 : 1);
    CtxtHandle created;
    SecInvalidateHandle(&created);
    unsigned long attributes = 0;
    TimeStamp expiry;
    // The first call makes the context; later calls continue it in place. The client's first call
    // has nothing to read.
    auto* existing = context.get();
    ContextAnswer answer;
    if (context_ != nullptr)
        answer.status = AcceptSecurityContext(context_->credentials(), existing, &inputDescription,
                                              context_->requirements(), 0, existing != nullptr ? existing : &created,
                                              &outputDescription, &attributes, &expiry);
    else
        answer.status = InitializeSecurityContextW(clientCredentials_, existing, targetName_.data(), clientRequirements, 0,
                                                   0, existing != nullptr ? &inputDescription : nullptr, 0,
                                                   existing != nullptr ? existing : &created, &outputDescription,
                                                   &attributes, &expiry);
    // A new context is adopted only when the first call made a valid handle; later calls update
    // the held one in place.
    if (existing == nullptr && SecIsValidHandle(&created)) context = win32::SecurityContext(created);
    answer.token.reset(output[0].pvBuffer);
    answer.tokenSize = output[0].cbBuffer;
    // Taken only so that its SSPI buffer is released; the alert itself is not sent from here.
    const win32::ContextBuffer alert(context_ != nullptr ? output[1].pvBuffer : nullptr);
    const auto* extra = find(input, 2, SECBUFFER_EXTRA);
    // A first call reports no leftover bytes, so bytesKept gets 0 there.
    answer.extra = existing != nullptr && extra != nullptr ? extra->cbBuffer : 0;
    return answer;
}

// The bytes the caller already read from the socket start the input; with none, the first step is
// a read.
asio::awaitable<error_code> TlsStream::handshake(std::string firstBytes) {
    input_.assign(firstBytes.begin(), firstBytes.end());
    held_ = input_.size();
    const auto ec = co_await negotiate(held_ == 0);
    if (ec) std::vector<char>().swap(input_); // a failed handshake holds nothing while its connection ends
    co_return ec;
}

asio::awaitable<error_code> TlsStream::connect(const std::string& host) {
    // Each char is widened one to one, which holds only for ASCII.
    targetName_ = std::wstring(host.begin(), host.end()); // a host name or address: ASCII
    input_.clear();
    held_ = 0;
    co_return co_await negotiate(false);
}

// Loops read, context call, send and keep until the handshake is done or fails; a token goes out
// before the input is trimmed, and each failure ends the loop with its error.
asio::awaitable<error_code> TlsStream::negotiate(bool readFirst) {
    win32::SecurityContext context;
    bool declined = false; // the client went on without a certificate once
    for (;;) {
        if (readFirst) {
            if (const auto ec = co_await readHandshake()) co_return ec;
        }
        const auto answer = callContext(context);
        const auto step = schannel::handshakeStep(answer.status, answer.token != nullptr && answer.tokenSize > 0,
                                                  answer.extra, declined);
        // The client's credentials were incomplete for a certificate request; handshakeStep is
        // told so on later calls, and the probe records that a certificate was asked for.
        if (answer.status == schannel::status::incompleteCredentials) {
            declined = true;
            if (seen_ != nullptr) seen_->certificateAsked = true;
        }
        if (step.send) {
            if (const auto ec = co_await sendHandshake(asio::buffer(answer.token.get(), answer.tokenSize))) co_return ec;
        }
        keepLast(schannel::bytesKept(answer.status, held_, answer.extra));
        switch (step.next) {
        case schannel::HandshakeNext::read: readFirst = true; break;
        case schannel::HandshakeNext::again: readFirst = false; break;
        case schannel::HandshakeNext::fail:
            // claimFaultReport lets the log line appear once, not once per failing connection.
            if (context_ != nullptr && schannel::serverSideFault(answer.status) && context_->claimFaultReport())
                console::logLine("https: every handshake will fail on this server's side: " +
                                 win32::apiError("AcceptSecurityContext", static_cast<DWORD>(answer.status)) + " (" +
                                 hexOf(answer.status) + ")");
            co_return errorOf(answer.status);
        case schannel::HandshakeNext::done: {
            // The context moves into the session; leftover bytes are carried over there.
            if (const auto ec = co_await established(std::move(context))) co_return ec;
            // Without mutual authentication no client certificate is checked.
            if (context_ == nullptr || !(context_->requirements() & ASC_REQ_MUTUAL_AUTH)) co_return error_code{};
            PCCERT_CONTEXT remote = nullptr;
            const auto asked = QueryContextAttributesW(session_->context.get(), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote);
            // A certificate that could not be queried reaches admitsClient as null.
            const win32::Certificate given(asked == SEC_E_OK ? remote : nullptr);
            if (context_->admitsClient(given.get())) co_return error_code{};
            // SChannel checks no client certificate, so it sends no alert of its own: the refusal
            // is this server's to tell.
            SCHANNEL_ALERT_TOKEN alert{SCHANNEL_ALERT, TLS1_ALERT_FATAL, schannel::refusalAlert};
            co_await sendControl(&alert, sizeof alert);
            // With no session, later decrypts fail with not_connected and plaintextRoom gives
            // nothing.
            session_.reset();
            co_return asio::error::access_denied;
        }
        }
    }
}

// The protocol, the record sizes, and room for one record of the largest size TLS allows that
// keeps what came after the handshake.
asio::awaitable<error_code> TlsStream::established(win32::SecurityContext context) {
    auto session = std::make_unique<Session>();
    session->context = std::move(context);
    if (const auto status = QueryContextAttributesW(session->context.get(), SECPKG_ATTR_STREAM_SIZES, &session->sizes);
        status != SEC_E_OK)
        co_return errorOf(status);
    // Not known: TLS 1.2's larger records are room enough, and a message after the handshake is
    // refused as a renegotiation.
    SecPkgContext_ConnectionInfo connection{};
    const auto protocol = QueryContextAttributesW(session->context.get(), SECPKG_ATTR_CONNECTION_INFO, &connection) == SEC_E_OK
                              ? connection.dwProtocol
                              : 0;
    session->tls13 = schannel::isTls13(protocol);
    const auto& sizes = session->sizes;
    // The largest of the protocol's record size, the stream sizes and what is already held, so
    // carried bytes always fit.
    std::vector<char> records(std::max({schannel::largestRecord(protocol),
                                        std::size_t{sizes.cbHeader} + sizes.cbMaximumMessage + sizes.cbTrailer, held_}));
    // Bytes that came after the last handshake message are the first record's start.
    std::memcpy(records.data(), input_.data(), held_);
    input_ = std::move(records);
    session_ = std::move(session);
    co_return error_code{};
}

// Applies a control token (an alert or a shutdown), then asks the context for the message it
// produced and sends it; only for the server, which context_ must be.
asio::awaitable<bool> TlsStream::sendControl(void* token, unsigned long size) {
    auto* context = session_->context.get();
    SecBuffer control{size, SECBUFFER_TOKEN, token};
    auto controlDescription = describe(&control, 1);
    if (ApplyControlToken(context, &controlDescription) != SEC_E_OK) co_return false;
    SecBuffer output{0, SECBUFFER_TOKEN, nullptr};
    auto outputDescription = describe(&output, 1);
    unsigned long attributes = 0;
    TimeStamp expiry;
    // No input: this call only produces the message the control token asked for.
    const auto status = AcceptSecurityContext(context_->credentials(), context, nullptr, context_->requirements(), 0, context,
                                              &outputDescription, &attributes, &expiry);
    const win32::ContextBuffer message(output.pvBuffer);
    // False on any failure, so shutdown stops before waiting for an answer.
    if (FAILED(status) || message == nullptr || output.cbBuffer == 0) co_return false;
    const auto [ec, written] = co_await asio::async_write(socket_, asio::buffer(message.get(), output.cbBuffer), awaitableTuple);
    co_return !ec;
}

// Only a server with a finished session sends close_notify.
asio::awaitable<void> TlsStream::shutdown() {
    if (!session_ || context_ == nullptr) co_return;
    DWORD type = SCHANNEL_SHUTDOWN;
    if (!co_await sendControl(&type, sizeof type)) co_return;
    // The client's close_notify, past any records still on their way; a few reads at most, and the
    // session's send limit bounds a client that never answers.
    constexpr int readsAtMost = 8;
    // Only reads count towards the limit; decrypting and sending go on until a read is needed.
    for (int reads = 0; reads < readsAtMost;) {
        const auto want = decrypt();
        // Data still in flight is dropped.
        if (want == Want::plaintext) {
            consumePlaintext(plaintext().size());
            continue;
        }
        // A post-handshake answer is owed before the close can go on.
        if (want == Want::send) {
            const auto [sendError, sent] = co_await asio::async_write(socket_, pendingToken(), awaitableTuple);
            if (sendError) co_return;
            tokenSent();
            continue;
        }
        // Closed or failed: the peer's close_notify has come, or nothing more will.
        if (want != Want::more) co_return;
        const auto room = inputRoom();
        if (room.size() == 0) co_return;
        const auto [readError, read] = co_await socket_.async_read_some(room, awaitableTuple);
        if (readError) co_return;
        received(read);
        ++reads;
    }
}

TlsStream makeTlsStream(asio::ip::tcp::socket socket, access_control::TlsContext& context) {
    return TlsStream(std::move(socket), context);
}

asio::ip::tcp::socket& tcpOf(TlsStream& stream) { return stream.next_layer(); }

asio::awaitable<error_code> acceptTls(TlsStream& stream, std::string firstBytes) {
    co_return co_await stream.handshake(std::move(firstBytes));
}

asio::awaitable<void> closeTls(TlsStream& stream) { co_await stream.shutdown(); }

// ProbeTls owns the credentials and seen record the stream borrows, so it must outlive the stream.
ProbeStream makeProbeStream(asio::ip::tcp::socket socket, ProbeTls& tls) {
    // Without credentials the first InitializeSecurityContext fails, and says why.
    if (auto credentials = access_control::makeProbeCredentials()) tls.credentials = std::move(*credentials);
    return ProbeStream(std::move(socket), tls.credentials.get(), &tls.seen);
}

asio::awaitable<void> connectTls(ProbeStream& stream, const std::string& host) {
    // The probe reports failure by throwing, labelled https.
    if (const auto ec = co_await stream.connect(host)) throw boost::system::system_error(ec, "https");
}

// SChannel tells a received alert only by the error it maps the alert to.
TlsSeen tlsSeenBy(const ProbeTls& tls, const error_code& failure) {
    // A copy: the probe's own record is left as it was.
    auto seen = tls.seen;
    // Only errors made by errorOf carry an SSPI status to map.
    if (failure.category() == boost::system::system_category()) seen.alert = schannel::receivedAlert(failure.value());
    return seen;
}

} // namespace http
