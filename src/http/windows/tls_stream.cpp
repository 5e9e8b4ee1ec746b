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
constexpr auto awaitableTuple = asio::as_tuple(asio::use_awaitable);

struct TlsStream::Session {
    win32::SecurityContext context;
    SecPkgContext_StreamSizes sizes{};
};

namespace {

error_code errorOf(SECURITY_STATUS status) {
    return {static_cast<int>(status), boost::system::system_category()};
}

std::string hexOf(SECURITY_STATUS status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status));
    return text;
}

SecBufferDesc describe(SecBuffer* buffers, unsigned long count) { return {SECBUFFER_VERSION, count, buffers}; }

// The first buffer of `type` an SSPI call left, or none.
const SecBuffer* find(const SecBuffer* buffers, std::size_t count, unsigned long type) {
    const auto found = std::find_if(buffers, buffers + count, [type](const SecBuffer& buffer) { return buffer.BufferType == type; });
    return found == buffers + count ? nullptr : found;
}

} // namespace

TlsStream::TlsStream(asio::ip::tcp::socket socket, access_control::TlsContext& context)
    : socket_(std::move(socket)), context_(&context) {}
TlsStream::TlsStream(asio::ip::tcp::socket socket, CredHandle* clientCredentials)
    : socket_(std::move(socket)), clientCredentials_(clientCredentials) {}
TlsStream::TlsStream(TlsStream&&) noexcept = default;
TlsStream::~TlsStream() = default;

asio::const_buffer TlsStream::plaintext() const { return {input_.data() + plainStart_, plainEnd_ - plainStart_}; }

void TlsStream::consumePlaintext(std::size_t size) { plainStart_ += std::min(size, plainEnd_ - plainStart_); }

asio::mutable_buffer TlsStream::inputRoom() { return {input_.data() + held_, input_.size() - held_}; }

void TlsStream::received(std::size_t size) { held_ += std::min(size, input_.size() - held_); }

TlsStream::Want TlsStream::decrypt() {
    if (!session_) {
        failure_ = asio::error::not_connected;
        return Want::failed;
    }
    // The last record's plaintext is all handed out: the next record's bytes move to the front.
    if (extraStart_ > 0) {
        std::memmove(input_.data(), input_.data() + extraStart_, held_ - extraStart_);
        held_ -= extraStart_;
        extraStart_ = plainStart_ = plainEnd_ = 0;
    }
    if (held_ == 0) return Want::more;
    SecBuffer buffers[4] = {{static_cast<unsigned long>(held_), SECBUFFER_DATA, input_.data()},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr}};
    auto description = describe(buffers, 4);
    const auto status = DecryptMessage(session_->context.get(), &description, 0, nullptr);
    switch (schannel::recordOutcome(status)) {
    case schannel::RecordOutcome::data: {
        const auto* extra = find(buffers, 4, SECBUFFER_EXTRA);
        extraStart_ = held_ - schannel::bytesKept(status, held_, extra != nullptr ? extra->cbBuffer : 0);
        if (const auto* data = find(buffers, 4, SECBUFFER_DATA); data != nullptr && data->cbBuffer > 0) {
            plainStart_ = static_cast<std::size_t>(static_cast<const char*>(data->pvBuffer) - input_.data());
            plainEnd_ = plainStart_ + data->cbBuffer;
        }
        if (extraStart_ == 0) extraStart_ = held_; // the record used all that was held
        return Want::plaintext;
    }
    case schannel::RecordOutcome::readMore: return Want::more;
    case schannel::RecordOutcome::closed: return Want::closed;
    case schannel::RecordOutcome::fail: break;
    }
    failure_ = errorOf(status);
    return Want::failed;
}

asio::mutable_buffer TlsStream::plaintextRoom() {
    if (!session_) return {};
    const auto& sizes = session_->sizes;
    if (output_.empty()) output_.resize(sizes.cbHeader + sizes.cbMaximumMessage + sizes.cbTrailer);
    return {output_.data() + sizes.cbHeader, sizes.cbMaximumMessage};
}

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
    sealedSize_ = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
    return {};
}

asio::const_buffer TlsStream::sealed() const { return {output_.data(), sealedSize_}; }

asio::awaitable<error_code> TlsStream::readHandshake() {
    const auto room = inputRoom();
    if (room.size() == 0) co_return asio::error::message_size;
    const auto [ec, read] = co_await socket_.async_read_some(room, awaitableTuple);
    if (!ec) received(read);
    co_return ec;
}

asio::awaitable<error_code> TlsStream::sendHandshake(asio::const_buffer token) {
    const auto [ec, written] = co_await asio::async_write(socket_, token, awaitableTuple);
    co_return ec;
}

void TlsStream::keepLast(std::size_t kept) {
    std::memmove(input_.data(), input_.data() + (held_ - kept), kept);
    held_ = kept;
}

asio::awaitable<error_code> TlsStream::handshake() {
    input_.assign(schannel::handshakeInputLimit, 0);
    held_ = 0;
    win32::SecurityContext context;
    for (bool readFirst = true;;) {
        if (readFirst) {
            if (const auto ec = co_await readHandshake()) co_return ec;
        }
        SecBuffer input[2] = {{static_cast<unsigned long>(held_), SECBUFFER_TOKEN, input_.data()}, {0, SECBUFFER_EMPTY, nullptr}};
        SecBuffer output[2] = {{0, SECBUFFER_TOKEN, nullptr}, {0, SECBUFFER_ALERT, nullptr}};
        auto inputDescription = describe(input, 2);
        auto outputDescription = describe(output, 2);
        CtxtHandle created;
        SecInvalidateHandle(&created);
        unsigned long attributes = 0;
        TimeStamp expiry;
        // The first call makes the context; later calls continue it in place.
        auto* existing = context.get();
        const auto status = AcceptSecurityContext(context_->credentials(), existing, &inputDescription, context_->requirements(),
                                                  0, existing != nullptr ? existing : &created, &outputDescription,
                                                  &attributes, &expiry);
        if (existing == nullptr && SecIsValidHandle(&created)) context = win32::SecurityContext(created);
        const win32::ContextBuffer token(output[0].pvBuffer);
        const win32::ContextBuffer alert(output[1].pvBuffer);
        const auto* extra = find(input, 2, SECBUFFER_EXTRA);
        const auto extraSize = extra != nullptr ? extra->cbBuffer : 0;
        const auto step = schannel::handshakeStep(status, token != nullptr && output[0].cbBuffer > 0, extraSize);
        if (step.send) {
            if (const auto ec = co_await sendHandshake(asio::buffer(token.get(), output[0].cbBuffer))) co_return ec;
        }
        keepLast(schannel::bytesKept(status, held_, extraSize));
        switch (step.next) {
        case schannel::HandshakeNext::read: readFirst = true; break;
        case schannel::HandshakeNext::again: readFirst = false; break;
        case schannel::HandshakeNext::fail:
            if (schannel::serverSideFault(status) && context_->claimFaultReport())
                console::logLine("https: every handshake will fail on this server's side: " +
                                 win32::apiError("AcceptSecurityContext", static_cast<DWORD>(status)) + " (" +
                                 hexOf(status) + ")");
            co_return errorOf(status);
        case schannel::HandshakeNext::done: {
            if (const auto ec = co_await established(std::move(context))) co_return ec;
            if (context_->requirements() & ASC_REQ_MUTUAL_AUTH) {
                PCCERT_CONTEXT remote = nullptr;
                const auto asked = QueryContextAttributesW(session_->context.get(), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote);
                const win32::Certificate given(asked == SEC_E_OK ? remote : nullptr);
                if (!context_->admitsClient(given.get())) {
                    session_.reset();
                    co_return asio::error::access_denied;
                }
            }
            co_return error_code{};
        }
        }
    }
}

// The record sizes, and a record buffer of one record of the largest size that keeps what came
// after the handshake.
asio::awaitable<error_code> TlsStream::established(win32::SecurityContext context) {
    auto session = std::make_unique<Session>();
    session->context = std::move(context);
    if (const auto status = QueryContextAttributesW(session->context.get(), SECPKG_ATTR_STREAM_SIZES, &session->sizes);
        status != SEC_E_OK)
        co_return errorOf(status);
    const auto& sizes = session->sizes;
    std::vector<char> records(std::max<std::size_t>(sizes.cbHeader + sizes.cbMaximumMessage + sizes.cbTrailer, held_));
    std::memcpy(records.data(), input_.data(), held_);
    input_ = std::move(records);
    session_ = std::move(session);
    co_return error_code{};
}

asio::awaitable<error_code> TlsStream::connect(const std::string& host) {
    input_.assign(schannel::handshakeInputLimit, 0);
    held_ = 0;
    win32::SecurityContext context;
    auto name = std::wstring(host.begin(), host.end()); // a host name or address: ASCII
    constexpr unsigned long requirements = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                           ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                           ISC_REQ_MANUAL_CRED_VALIDATION;
    for (bool readFirst = false;;) {
        if (readFirst) {
            if (const auto ec = co_await readHandshake()) co_return ec;
        }
        SecBuffer input[2] = {{static_cast<unsigned long>(held_), SECBUFFER_TOKEN, input_.data()}, {0, SECBUFFER_EMPTY, nullptr}};
        SecBuffer output[1] = {{0, SECBUFFER_TOKEN, nullptr}};
        auto inputDescription = describe(input, 2);
        auto outputDescription = describe(output, 1);
        CtxtHandle created;
        SecInvalidateHandle(&created);
        unsigned long attributes = 0;
        TimeStamp expiry;
        auto* existing = context.get();
        const auto status = InitializeSecurityContextW(clientCredentials_, existing, name.data(), requirements, 0, 0,
                                                       existing != nullptr ? &inputDescription : nullptr, 0,
                                                       existing != nullptr ? existing : &created, &outputDescription,
                                                       &attributes, &expiry);
        if (existing == nullptr && SecIsValidHandle(&created)) context = win32::SecurityContext(created);
        const win32::ContextBuffer token(output[0].pvBuffer);
        const auto* extra = find(input, 2, SECBUFFER_EXTRA);
        const auto extraSize = existing != nullptr && extra != nullptr ? extra->cbBuffer : 0;
        const auto step = schannel::handshakeStep(status, token != nullptr && output[0].cbBuffer > 0, extraSize);
        if (step.send) {
            if (const auto ec = co_await sendHandshake(asio::buffer(token.get(), output[0].cbBuffer))) co_return ec;
        }
        keepLast(existing != nullptr ? schannel::bytesKept(status, held_, extraSize) : 0);
        switch (step.next) {
        case schannel::HandshakeNext::read: readFirst = true; break;
        case schannel::HandshakeNext::again: readFirst = false; break;
        case schannel::HandshakeNext::fail: co_return errorOf(status);
        case schannel::HandshakeNext::done: co_return co_await established(std::move(context));
        }
    }
}

asio::awaitable<void> TlsStream::shutdown() {
    if (!session_ || context_ == nullptr) co_return;
    auto* context = session_->context.get();
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer control{sizeof type, SECBUFFER_TOKEN, &type};
    auto controlDescription = describe(&control, 1);
    if (ApplyControlToken(context, &controlDescription) != SEC_E_OK) co_return;
    SecBuffer output{0, SECBUFFER_TOKEN, nullptr};
    auto outputDescription = describe(&output, 1);
    unsigned long attributes = 0;
    TimeStamp expiry;
    const auto status = AcceptSecurityContext(context_->credentials(), context, nullptr, context_->requirements(), 0, context,
                                              &outputDescription, &attributes, &expiry);
    const win32::ContextBuffer token(output.pvBuffer);
    if (FAILED(status) || token == nullptr || output.cbBuffer == 0) co_return;
    const auto [ec, written] = co_await asio::async_write(socket_, asio::buffer(token.get(), output.cbBuffer), awaitableTuple);
    if (ec) co_return;
    // The client's close_notify, past any records still on their way; a few reads at most, and the
    // session's send limit bounds a client that never answers.
    constexpr int readsAtMost = 8;
    for (int reads = 0; reads < readsAtMost;) {
        const auto want = decrypt();
        if (want == Want::plaintext) {
            consumePlaintext(plaintext().size());
            continue;
        }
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

asio::awaitable<error_code> acceptTls(TlsStream& stream) { co_return co_await stream.handshake(); }

asio::awaitable<void> closeTls(TlsStream& stream) { co_await stream.shutdown(); }

ProbeStream makeProbeStream(asio::ip::tcp::socket socket, ProbeTls& tls) {
    SCHANNEL_CRED settings{};
    settings.dwVersion = SCHANNEL_CRED_VERSION;
    settings.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    CredHandle handle;
    TimeStamp expiry;
    if (AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr, &settings,
                                  nullptr, nullptr, &handle, &expiry) == SEC_E_OK)
        tls.credentials = win32::Credentials(handle);
    return ProbeStream(std::move(socket), tls.credentials.get());
}

asio::awaitable<void> connectTls(ProbeStream& stream, const std::string& host) {
    if (const auto ec = co_await stream.connect(host)) throw boost::system::system_error(ec, "https");
}

// The client's handshake stops at SEC_I_INCOMPLETE_CREDENTIALS (its credentials carry no
// certificate, SCH_CRED_NO_DEFAULT_CREDS): the server's request for one is the answer.
TlsSeen tlsSeenBy(const ProbeTls&, const error_code& failure) {
    const bool asked = failure.category() == boost::system::system_category() &&
                       failure.value() == schannel::status::incompleteCredentials;
    return {.certificateAsked = asked, .alert = std::nullopt, .stoppedForCertificate = asked};
}

} // namespace http
