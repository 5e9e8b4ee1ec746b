/*
 * Acquires SChannel credentials, trying the SCH_CREDENTIALS form first, where TLS_PARAMETERS
 * disables the versions outside the requested range. If that form is refused and protocolSettings
 * gives an enabled mask for versions before TLS 1.3, it retries with SCHANNEL_CRED and that mask.
 * Otherwise the first failure is the result. The probe's credentials come through the same path,
 * as the client side with no certificate.
 */
#include "schannel_credentials.h"

#include "access/tls_context.h"
#include "win32/errors.h"

#include <schannel.h>

namespace access_control {

// Ties schannel_rules' protocol constants to the SP_PROT values they stand for. It also holds that
// each client bit is the server bit shifted left by one.
static_assert(protocol::tls13 == SP_PROT_TLS1_3_SERVER && protocol::tls12 == SP_PROT_TLS1_2_SERVER &&
              protocol::tls12 << 1 == SP_PROT_TLS1_2_CLIENT && protocol::dtls12 << 1 == SP_PROT_DTLS1_2_CLIENT);

std::expected<win32::Credentials, std::string> acquireCredentials(const CredentialRequest& request) {
    const auto settings = protocolSettings(request.min, request.max, request.side);
    const auto use = request.side == Side::server ? SECPKG_CRED_INBOUND : SECPKG_CRED_OUTBOUND;
    auto* certificate = const_cast<PCCERT_CONTEXT*>(&request.certificate); // read only, whatever the type says
    // At most one certificate: with a leaf, cCreds is 1 and paCred points at the request's single
    // pointer; without one, they are 0 and null.
    const DWORD certificates = request.certificate != nullptr ? 1 : 0;
    CredHandle handle;
    TimeStamp expiry;
    TLS_PARAMETERS parameters{};
    parameters.grbitDisabledProtocols = settings.disabled;
    SCH_CREDENTIALS current{};
    current.dwVersion = SCH_CREDENTIALS_VERSION;
    current.cCreds = certificates;
    current.paCred = certificates != 0 ? certificate : nullptr;
    current.hRootStore = request.rootStore;
    current.dwFlags = request.flags;
    current.cTlsParameters = 1;
    current.pTlsParameters = &parameters;
    auto status = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), use, nullptr, &current,
                                            nullptr, nullptr, &handle, &expiry);
    if (status == SEC_E_OK) return win32::Credentials(handle);
    // Without a mask for the older form there is nothing to retry, so the SCH_CREDENTIALS failure
    // is reported as it is.
    if (!settings.enabledBeforeTls13)
        return std::unexpected(win32::apiError("AcquireCredentialsHandle", static_cast<DWORD>(status)));
    SCHANNEL_CRED legacy{};
    legacy.dwVersion = SCHANNEL_CRED_VERSION;
    legacy.cCreds = certificates;
    // The retry passes the same certificate, root store and flags, so it differs only in how the
    // versions are chosen.
    legacy.paCred = current.paCred;
    legacy.hRootStore = request.rootStore;
    legacy.grbitEnabledProtocols = *settings.enabledBeforeTls13;
    legacy.dwFlags = request.flags;
    status = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), use, nullptr, &legacy, nullptr,
                                       nullptr, &handle, &expiry);
    if (status != SEC_E_OK)
        return std::unexpected(win32::apiError("AcquireCredentialsHandle", static_cast<DWORD>(status)));
    return win32::Credentials(handle);
}

// The probe asks its own server, whatever range its file allows: every version a web
// configuration can name, no certificate of its own (none looked for, SCH_CRED_NO_DEFAULT_CREDS),
// and the server's not checked.
std::expected<win32::Credentials, std::string> makeProbeCredentials() {
    return acquireCredentials(
        {.side = Side::client,
         .min = TlsVersion::tls10,
         .max = TlsVersion::tls13,
         .certificate = nullptr,
         .rootStore = nullptr,
         .flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO});
}

} // namespace access_control
