#include "schannel_rules.h"

#include <array>

namespace access_control {
namespace {

constexpr std::array versionBits{std::pair{TlsVersion::tls10, protocol::tls10}, std::pair{TlsVersion::tls11, protocol::tls11},
                                 std::pair{TlsVersion::tls12, protocol::tls12}, std::pair{TlsVersion::tls13, protocol::tls13}};

std::uint32_t enabledBetween(TlsVersion min, TlsVersion max) {
    std::uint32_t bits = 0;
    for (const auto& [version, bit] : versionBits)
        if (version >= min && version <= max) bits |= bit;
    return bits;
}

} // namespace

std::uint32_t disabledServerProtocols(TlsVersion min, TlsVersion max) {
    constexpr std::uint32_t known = protocol::ssl2 | protocol::ssl3 | protocol::tls10 | protocol::tls11 | protocol::tls12 |
                                    protocol::tls13 | protocol::dtls10 | protocol::dtls12;
    return known & ~enabledBetween(min, max);
}

std::optional<std::uint32_t> enabledServerProtocolsBeforeTls13(TlsVersion min, TlsVersion max) {
    const auto bits = enabledBetween(min, max) & ~protocol::tls13;
    if (bits == 0) return std::nullopt;
    return bits;
}

ClientCertificatePolicy clientCertificatePolicy(ClientAuth auth) {
    switch (auth) {
    case ClientAuth::none: return {};
    case ClientAuth::request: return {.ask = true};
    case ClientAuth::requireAny: return {.ask = true, .require = true};
    case ClientAuth::verifyIfGiven: return {.ask = true, .verify = true};
    case ClientAuth::requireAndVerify: return {.ask = true, .require = true, .verify = true};
    }
    return {.ask = true, .require = true, .verify = true};
}

bool admitsClient(const ClientCertificatePolicy& policy, std::optional<std::uint32_t> chainErrors) {
    if (!chainErrors) return !policy.require;
    return !policy.verify || (*chainErrors & ~revocationNotChecked) == 0;
}

} // namespace access_control
