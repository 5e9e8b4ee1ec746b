/*
 * Judges a ProbeOutcome and explains it. showsServing accepts an answered 200, a 401 where a
 * password is expected, or a TLS refusal that fits a required client certificate.
 * probeFailureReason builds one log line from the stage, the failure's text and any TLS notes.
 * Both work only from the outcome's fields and the expectation, with no I/O.
 */
#include "http/probe_verdict.h"

namespace http {
namespace {

using access_control::ClientAuth;

// The alerts a server sends a client that gave no certificate where one is required: OpenSSL's
// and Go's, in TLS 1.3 and 1.2.
bool refusesMissingCertificate(int alert) {
    // These are TLS alert description numbers, compared with the second byte of a fatal alert.
    constexpr int handshakeFailure = 40, badCertificate = 42, certificateRequired = 116;
    return alert == certificateRequired || alert == handshakeFailure || alert == badCertificate;
}

bool requiresCertificate(ClientAuth auth) {
    return auth == ClientAuth::requireAny || auth == ClientAuth::requireAndVerify;
}

std::string stageText(ProbeOutcome::Stage stage) {
    switch (stage) {
    case ProbeOutcome::Stage::resolving: return "resolving the host";
    case ProbeOutcome::Stage::connecting: return "connecting";
    case ProbeOutcome::Stage::handshaking: return "in the TLS handshake";
    case ProbeOutcome::Stage::exchanging: return "waiting for the HTTP reply";
    case ProbeOutcome::Stage::answered: break;
    }
    return "after the reply";
}

std::string tlsText(const TlsSeen& tls) {
    std::string text;
    if (tls.certificateAsked) text += "; the server asked for a client certificate";
    if (tls.alert) text += "; the server sent TLS alert " + std::to_string(*tls.alert);
    return text;
}

} // namespace

bool showsServing(const ProbeOutcome& outcome, const ProbeExpectation& expected) {
    if (outcome.timedOut) return false;
    // Any other final status, such as 404 or 503, fails. A 401 fails when no password is expected.
    if (outcome.stage == ProbeOutcome::Stage::answered)
        return outcome.status == 200 || (outcome.status == 401 && expected.passwordAsked);
    const auto& tls = outcome.tls;
    // All of these must hold: the server asked for a certificate, it sent one of the listed
    // alerts, and the configuration requires a certificate. With clientAuth none, a refused
    // handshake proves nothing.
    return tls.certificateAsked && tls.alert && refusesMissingCertificate(*tls.alert) &&
           requiresCertificate(expected.clientAuth);
}

std::string probeFailureReason(const ProbeOutcome& outcome) {
    std::string reason = "readiness check failed: ";
    // A timeout says where the probe stalled, and the detail is always "context deadline
    // exceeded".
    if (outcome.timedOut) {
        reason += "no answer in time, " + stageText(outcome.stage) + " (" + outcome.detail + ")";
        return reason + tlsText(outcome.tls);
    }
    switch (outcome.stage) {
    case ProbeOutcome::Stage::resolving: reason += "could not resolve the host: "; break;
    case ProbeOutcome::Stage::connecting: reason += "could not connect: "; break;
    case ProbeOutcome::Stage::handshaking: reason += "TLS handshake failed: "; break;
    case ProbeOutcome::Stage::exchanging: reason += "HTTP exchange failed: "; break;
    // For an answered outcome, only the status is reported, for example "readiness check failed:
    // HTTP status 404". The detail and TLS notes are left out.
    case ProbeOutcome::Stage::answered: return reason + "HTTP status " + std::to_string(outcome.status);
    }
    return reason + outcome.detail + tlsText(outcome.tls);
}

} // namespace http
