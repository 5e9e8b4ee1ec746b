#pragma once
// The server's TLS settings as SChannel holds them: inbound credentials over the leaf certificate
// (its intermediates in the user's intermediate CA store, whence SChannel builds the chain it
// sends), and its private key, persisted non-exportable under a name of its own in
// the current user's key store (which DPAPI encrypts) and deleted when the context goes; and the
// client-certificate policy with a trust store of client_ca_file alone.
#include "access/web_config.h"
#include "win32/handles.h"

#include <expected>
#include <memory>
#include <string>

namespace access_control {

class TlsContext {
public:
    struct Parts;
    explicit TlsContext(std::unique_ptr<Parts> parts);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    // For AcceptSecurityContext; SSPI takes a pointer even where it only reads.
    CredHandle* credentials() const;
    // The ASC_REQ_* flags every handshake asks for, mutual authentication among them when
    // client_auth_type asks for a certificate.
    unsigned long requirements() const;
    // Whether the connection goes on with the certificate the client gave (null: none).
    bool admitsClient(PCCERT_CONTEXT given) const;
    // True once only: a fault of the server's own side is logged once per loaded configuration,
    // not once per connection.
    bool claimFaultReport() const;

private:
    std::unique_ptr<Parts> parts_;
};

// The context the section asks for, from its files' texts: certificate chain and key (which must
// match), the versions, the client-certificate policy with its CA. What is wrong is named with its key.
std::expected<std::shared_ptr<TlsContext>, ConfigError> makeTlsContext(const TlsServerConfig& config,
                                                                       const TlsFileTexts& files);

// The readiness probe's outbound credentials, in the same form as the server's (TLS 1.3 where the
// system has it): no certificate of its own, the server's not checked, any version a file allows.
std::expected<win32::Credentials, std::string> makeProbeCredentials();

} // namespace access_control
