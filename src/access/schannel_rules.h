#pragma once
// What the Windows TLS path decides from the web configuration and from the answers SChannel and
// the certificate chain engine give, kept apart from the API calls so that each rule runs as a
// table on every OS, with answers Wine never gives.
#include "access/web_config.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace access_control {

// schannel.h's SP_PROT_*_SERVER bits; each one's _CLIENT twin is the next bit up.
namespace protocol {
inline constexpr std::uint32_t ssl2 = 0x4, ssl3 = 0x10, tls10 = 0x40, tls11 = 0x100, tls12 = 0x400, tls13 = 0x1000,
                               dtls10 = 0x10000, dtls12 = 0x40000;
} // namespace protocol

// Inbound (the server's) or outbound (the readiness probe's) credentials.
enum class Side { server, client };

// The protocols of [min, max] in each credential form. SCH_CREDENTIALS (Windows 10 1809 and
// later) names the protocols it turns off: everything outside the range, the datagram and SSL
// versions always (zero would mean "the system's default"). SCHANNEL_CRED, the older form taken
// where the system refuses the newer one, names those it turns on and knows no TLS 1.3: when the
// range is TLS 1.3 alone there is nothing to fall back to.
struct ProtocolSettings {
    std::uint32_t disabled = 0;
    std::optional<std::uint32_t> enabledBeforeTls13;
};
ProtocolSettings protocolSettings(TlsVersion min, TlsVersion max, Side side);

// What cert_file says of one of its certificates (the leaf first, in the file's order).
struct ChainCertificate {
    std::span<const std::uint8_t> der;
    std::span<const std::uint8_t> subject, issuer; // the encoded names
    bool signedByOwnKey = false;                   // its signature checks with its own public key
};

// SChannel sends the chain it builds from the account's stores, never the file's: the file's
// intermediates go to the user's intermediate CA store, which trusts nothing. Neither the leaf nor
// a self-signed root (its own issuer, by name and signature) goes there, and each certificate
// once. The indexes, in the file's order.
std::vector<std::size_t> intermediatesToStore(std::span<const ChainCertificate> chain);

// What client_auth_type asks of the handshake and of the certificate it brings.
struct ClientCertificatePolicy {
    bool ask = false;     // ASC_REQ_MUTUAL_AUTH: the server sends CertificateRequest
    bool require = false; // no certificate ends the connection
    bool verify = false;  // a certificate given must chain to client_ca_file
};
ClientCertificatePolicy clientCertificatePolicy(ClientAuth auth);

// wincrypt.h's CERT_TRUST_* error bits that do not count against a client's chain: revocation is
// not checked, as Go does not check it, so its "unknown" answers mean nothing.
inline constexpr std::uint32_t revocationNotChecked = 0x40 | 0x1000000;

// Whether the connection goes on once the handshake is over. `chainErrors` is the chain's
// TrustStatus.dwErrorStatus, built against client_ca_file alone, for the certificate the client
// gave; nothing when it gave none.
bool admitsClient(const ClientCertificatePolicy& policy, std::optional<std::uint32_t> chainErrors);

} // namespace access_control
