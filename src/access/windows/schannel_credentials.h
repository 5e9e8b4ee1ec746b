#pragma once
// SChannel credentials in the newest form the system knows, for the server's side and the
// readiness probe's alike: SCH_CREDENTIALS, which alone negotiates TLS 1.3, else SCHANNEL_CRED
// (systems before Windows 10 1809 refuse the newer form).
#include "access/web_config.h"
#include "schannel_rules.h"
#include "win32/handles.h"

#include <expected>
#include <string>

namespace access_control {

struct CredentialRequest {
    Side side = Side::server;
    TlsVersion min = TlsVersion::tls12, max = TlsVersion::tls13;
    PCCERT_CONTEXT certificate = nullptr; // the server's leaf; none for the probe
    HCERTSTORE rootStore = nullptr;       // the CAs a request for a client certificate names
    unsigned long flags = 0;              // SCH_CRED_* and SCH_USE_* flags, the same in both forms
};

std::expected<win32::Credentials, std::string> acquireCredentials(const CredentialRequest& request);

} // namespace access_control
