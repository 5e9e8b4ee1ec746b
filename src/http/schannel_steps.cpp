#include "schannel_steps.h"

#include <algorithm>
#include <iterator>

namespace http::schannel {

HandshakeStep handshakeStep(std::int32_t answer, bool hasToken, std::size_t extra) {
    switch (answer) {
    case status::ok: return {hasToken, HandshakeNext::done};
    case status::continueNeeded: return {hasToken, extra > 0 ? HandshakeNext::again : HandshakeNext::read};
    case status::incompleteMessage: return {false, HandshakeNext::read};
    default:
        // Only the failures carry an alert; any other success (SEC_I_COMPLETE_NEEDED, ...) belongs
        // to other packages and is not SChannel's to give.
        return {answer < 0 && hasToken, HandshakeNext::fail};
    }
}

std::size_t bytesKept(std::int32_t answer, std::size_t held, std::size_t extra) {
    if (answer == status::incompleteMessage) return held;
    if (answer < 0 || extra > held) return 0;
    return extra;
}

RecordOutcome recordOutcome(std::int32_t answer) {
    switch (answer) {
    case status::ok: return RecordOutcome::data;
    case status::incompleteMessage: return RecordOutcome::readMore;
    case status::contextExpired: return RecordOutcome::closed;
    default: return RecordOutcome::fail; // status::renegotiate among them
    }
}

bool serverSideFault(std::int32_t answer) {
    // SEC_E_INSUFFICIENT_MEMORY, _UNSUPPORTED_FUNCTION, _INTERNAL_ERROR, _UNKNOWN_CREDENTIALS, _NO_CREDENTIALS
    constexpr std::uint32_t faults[] = {0x80090300u, 0x80090302u, 0x80090304u, 0x8009030du, 0x8009030eu};
    return std::ranges::find(faults, static_cast<std::uint32_t>(answer)) != std::end(faults);
}

} // namespace http::schannel
