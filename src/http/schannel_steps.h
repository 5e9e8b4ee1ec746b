#pragma once
// What the Windows TLS stream does after each SChannel answer, kept apart from the calls so that
// each rule runs as a table on every OS: Wine's SChannel cannot act as a server, so no test
// machine here ever sees most of these answers.
#include <cstddef>
#include <cstdint>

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
} // namespace status

// After one AcceptSecurityContext: whether its token goes to the client first (a failure's token
// is the alert ASC_REQ_EXTENDED_ERROR asked for), then what comes next.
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
HandshakeStep handshakeStep(std::int32_t answer, bool hasToken, std::size_t extra);

// How many of the `held` input bytes stay for the next call: all of them when the message was
// incomplete, the SECBUFFER_EXTRA ones (the end of the input) after a message was taken, none
// after a failure. An extra count past what was held is SChannel's error and keeps nothing.
std::size_t bytesKept(std::int32_t answer, std::size_t held, std::size_t extra);

// After one DecryptMessage.
enum class RecordOutcome {
    data,     // a record's plaintext (possibly empty)
    readMore, // the record is not complete yet
    closed,   // the client's close_notify
    fail,     // a bad record, or renegotiation, which this server refuses
};
RecordOutcome recordOutcome(std::int32_t answer);

// Answers that mean this server's side cannot work (a security package without a server side,
// credentials it cannot use): worth a log line, since every client's handshake will fail alike.
bool serverSideFault(std::int32_t answer);

// Room for the client's handshake messages: its largest flight (a hello, or a certificate chain
// over several records) is far below this; more is an attack, not a client.
inline constexpr std::size_t handshakeInputLimit = 64 * 1024;

} // namespace http::schannel
