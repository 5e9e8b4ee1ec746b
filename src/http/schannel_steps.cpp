/*
 * Pure functions that map SChannel status codes to the stream's next step, with no Windows calls,
 * so each rule can be tested with plain numbers. After each context call, handshakeStep picks the
 * next move and bytesKept says how much input stays; recordOutcome does the same job after
 * decryption.
 */
#include "schannel_steps.h"

#include <algorithm>
#include <iterator>

namespace http::schannel {

// Neither incomplete answer sends a token. With continueNeeded, leftover bytes mean the next
// message has already arrived: extra 40 gives again, and extra 0 gives read.
HandshakeStep handshakeStep(std::int32_t answer, bool hasToken, std::size_t extra, bool declinedBefore) {
    switch (answer) {
    case status::ok: return {hasToken, HandshakeNext::done};
    case status::continueNeeded: return {hasToken, extra > 0 ? HandshakeNext::again : HandshakeNext::read};
    case status::incompleteMessage: return {false, HandshakeNext::read};
    case status::incompleteCredentials: return {false, declinedBefore ? HandshakeNext::fail : HandshakeNext::again};
    default:
        // Only the failures carry an alert; any other success (SEC_I_COMPLETE_NEEDED, ...) belongs
        // to other packages and is not SChannel's to give.
        return {answer < 0 && hasToken, HandshakeNext::fail};
    }
}

std::size_t bytesKept(std::int32_t answer, std::size_t held, std::size_t extra) {
    // This check comes before the failure test because incompleteMessage is negative. For example,
    // with held 100 after ok, extra 30 keeps 30 and extra 120 keeps 0.
    if (answer == status::incompleteMessage || answer == status::incompleteCredentials) return held;
    if (answer < 0 || extra > held) return 0;
    return extra;
}

RecordOutcome recordOutcome(std::int32_t answer, bool tls13) {
    switch (answer) {
    case status::ok: return RecordOutcome::data;
    case status::incompleteMessage: return RecordOutcome::readMore;
    case status::contextExpired: return RecordOutcome::closed;
    case status::renegotiate: return tls13 ? RecordOutcome::postHandshake : RecordOutcome::fail;
    default: return RecordOutcome::fail;
    }
}

bool isTls13(std::uint32_t protocol) {
    constexpr std::uint32_t tls13Server = 0x1000, tls13Client = 0x2000; // SP_PROT_TLS1_3_*
    return (protocol & (tls13Server | tls13Client)) != 0;
}

std::size_t largestRecord(std::uint32_t protocol) {
    constexpr std::size_t header = 5, plaintextLimit = 1 << 14;
    // Up to TLS 1.2 this is 5 + 16384 + 2048 = 18437; in TLS 1.3 it is 5 + 16384 + 256 = 16645.
    return header + plaintextLimit + (isTls13(protocol) ? 256 : 2048);
}

std::optional<int> receivedAlert(std::int32_t answer) {
    switch (answer) {
    case status::certUnknown: return 42;
    case status::revoked: return 44;
    case status::certExpired: return 45;
    case status::untrustedRoot: return 48;
    default: return std::nullopt;
    }
}

bool serverSideFault(std::int32_t answer) {
    // SEC_E_INSUFFICIENT_MEMORY, _UNSUPPORTED_FUNCTION, _INTERNAL_ERROR, _UNKNOWN_CREDENTIALS, _NO_CREDENTIALS
    constexpr std::uint32_t faults[] = {0x80090300u, 0x80090302u, 0x80090304u, 0x8009030du, 0x8009030eu};
    // The comparison is unsigned, so a negative status matches the constants as written.
    return std::ranges::find(faults, static_cast<std::uint32_t>(answer)) != std::end(faults);
}

} // namespace http::schannel
