#pragma once
// How one readiness probe ended, and which endings prove that the server serves. Pure, so that the
// same table holds for both TLS stacks: each stream tells what it saw in these terms.
#include "access/web_config.h"

#include <optional>
#include <string>

namespace http {

// What the probe's TLS saw of the server before the exchange ended.
struct TlsSeen {
    bool certificateAsked = false; // the server's handshake asked for a client certificate
    std::optional<int> alert;      // the alert the server sent (RFC 8446 section 6.2 numbers)
};

struct ProbeOutcome {
    enum class Stage { resolving, connecting, handshaking, exchanging, answered };
    Stage stage = Stage::resolving; // how far the last request got
    bool timedOut = false;          // the probe's time ran out at that stage
    int status = 0;                 // answered: the final HTTP status
    TlsSeen tls;
    std::string detail;             // the failure's own text
};

struct ProbeExpectation {
    bool passwordAsked = false;
    access_control::ClientAuth clientAuth = access_control::ClientAuth::none;
};

// 200 proves it; so does 401 when a password is asked, since the probe has none. The probe has no
// client certificate either: where the file requires one, the server asking for it and then
// refusing the probe for lacking it (certificate_required in TLS 1.3; handshake_failure or
// bad_certificate in TLS 1.2, which SChannel's server sends in either version) proves that this
// server's TLS runs with this file. Where the file only asks, the probe goes on without one.
bool showsServing(const ProbeOutcome& outcome, const ProbeExpectation& expected);

// One line saying why the probe did not prove the server serves, for the log.
std::string probeFailureReason(const ProbeOutcome& outcome);

} // namespace http
