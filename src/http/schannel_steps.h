#pragma once
// What the Windows TLS stream does after each SChannel answer, kept apart from the calls so that
// each rule runs as a table on every OS: Wine's SChannel cannot act as a server, so no test
// machine here ever sees most of these answers.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace http::schannel {

// The SECURITY_STATUS values the rules tell apart, with winerror.h's numbers.
namespace status {
inline constexpr std::int32_t ok = 0;
inline constexpr std::int32_t continueNeeded = 0x00090312;
inline constexpr std::int32_t contextExpired = 0x00090317;
inline constexpr std::int32_t renegotiate = 0x00090321;
// SEC_I_INCOMPLETE_CREDENTIALS: the server asked for a client certificate and the client has none.
inline constexpr std::int32_t incompleteCredentials = 0x00090320;
inline constexpr std::int32_t incompleteMessage = static_cast<std::int32_t>(0x80090318u);
inline constexpr std::int32_t certUnknown = static_cast<std::int32_t>(0x80090327u);
inline constexpr std::int32_t certExpired = static_cast<std::int32_t>(0x80090328u);
inline constexpr std::int32_t untrustedRoot = static_cast<std::int32_t>(0x80090325u);
inline constexpr std::int32_t illegalMessage = static_cast<std::int32_t>(0x80090326u);
inline constexpr std::int32_t revoked = static_cast<std::int32_t>(0x80092010u); // CRYPT_E_REVOKED
} // namespace status

// After one AcceptSecurityContext or InitializeSecurityContext: whether its token goes to the peer
// first (a failure's token is the alert ASC_REQ_EXTENDED_ERROR asked for), then what comes next.
// The same steps carry a TLS 1.3 message after the handshake (a KeyUpdate, a session ticket).
enum class HandshakeNext {
    read,  // more bytes from the client before the next call
    again, // call again at once with the bytes it left over
    done,  // the handshake is over; what it left over is the first record's
    fail,
};
struct HandshakeStep {
    bool send = false;
    HandshakeNext next = HandshakeNext::fail;
};
// The client's side has no certificate: when the server asks for one, SChannel stops with
// SEC_I_INCOMPLETE_CREDENTIALS and the documented answer is to call again, the same bytes held, and
// go on without one. `declinedBefore` says it already did so; asked again, the handshake fails.
HandshakeStep handshakeStep(std::int32_t answer, bool hasToken, std::size_t extra, bool declinedBefore);

// How many of the `held` input bytes stay for the next call: all of them when the message was
// incomplete or is read again (incomplete credentials), the SECBUFFER_EXTRA ones (the end of the
// input) after a message was taken, none after a failure. An extra count past what was held is
// SChannel's error and keeps nothing.
std::size_t bytesKept(std::int32_t answer, std::size_t held, std::size_t extra);

// After one DecryptMessage. SEC_I_RENEGOTIATE is how SChannel reports a handshake message after
// the handshake: in TLS 1.3 a KeyUpdate or, to a client, a session ticket, which the context call
// takes (the bytes after it, SECBUFFER_EXTRA, as its input) before records go on; in TLS 1.2 a
// renegotiation, which this stream refuses.
enum class RecordOutcome {
    data,          // a record's plaintext (possibly empty)
    readMore,      // the record is not complete yet
    closed,        // the peer's close_notify
    postHandshake, // the context call takes what follows, then records go on
    fail,          // a bad record, or a TLS 1.2 renegotiation
};
RecordOutcome recordOutcome(std::int32_t answer, bool tls13);

// Whether SecPkgContext_ConnectionInfo's dwProtocol is TLS 1.3, either side's bit.
bool isTls13(std::uint32_t protocol);

// The input room after the handshake: one record of the largest size TLS allows, its 5-byte
// header and at most 2^14 + 2048 bytes of ciphertext up to TLS 1.2 (18,437 in all), 2^14 + 256 in
// TLS 1.3. StreamSizes' cbMaximumMessage is the plaintext's limit: padding and the MAC or tag come
// on top, and a peer may pad up to the ciphertext's limit.
std::size_t largestRecord(std::uint32_t protocol);

// The alert behind an error SChannel reports once the peer sent one, where the error names it
// (bad_certificate, unsupported_certificate and certificate_unknown share one error, given as
// bad_certificate); SEC_E_ILLEGAL_MESSAGE stands for a dozen alerts and for local faults alike.
std::optional<int> receivedAlert(std::int32_t answer);

// The alert this server sends a client it refuses for its certificate, or for lacking one:
// bad_certificate, as Go's servers answer in TLS 1.2 (SChannel's alert tokens know no
// certificate_required).
inline constexpr unsigned long refusalAlert = 42;

// Answers that mean this server's side cannot work (a security package without a server side,
// credentials it cannot use): worth a log line, since every client's handshake will fail alike.
bool serverSideFault(std::int32_t answer);

// Room for the client's handshake messages: its largest flight (a hello, or a certificate chain
// over several records) is far below this; more is an attack, not a client.
inline constexpr std::size_t handshakeInputLimit = 64 * 1024;

} // namespace http::schannel
