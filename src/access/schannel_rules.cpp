/*
 * Turns the web configuration's TLS settings, and the answers SChannel and the chain engine give,
 * into plain values: protocol bit masks for each credential form, the chain certificates to store,
 * and what is asked of and accepted from a client certificate. These are pure functions with no
 * system calls.
 */
#include "schannel_rules.h"

#include <algorithm>
#include <array>

namespace access_control {
namespace {

// Listed in ascending version order; enabledBetween compares the TlsVersion enumerators
// themselves, so the range test depends on their declared order.
constexpr std::array versionBits{std::pair{TlsVersion::tls10, protocol::tls10}, std::pair{TlsVersion::tls11, protocol::tls11},
                                 std::pair{TlsVersion::tls12, protocol::tls12}, std::pair{TlsVersion::tls13, protocol::tls13}};

// For TLS11 to TLS12 the bits are 0x100 | 0x400 = 0x500; a min above max gives 0.
std::uint32_t enabledBetween(TlsVersion min, TlsVersion max) {
    std::uint32_t bits = 0;
    for (const auto& [version, bit] : versionBits)
        if (version >= min && version <= max) bits |= bit;
    return bits;
}

} // namespace

ProtocolSettings protocolSettings(TlsVersion min, TlsVersion max, Side side) {
    constexpr std::uint32_t known = protocol::ssl2 | protocol::ssl3 | protocol::tls10 | protocol::tls11 | protocol::tls12 |
                                    protocol::tls13 | protocol::dtls10 | protocol::dtls12;
    const auto enabled = enabledBetween(min, max);
    // Each _CLIENT bit sits one above its _SERVER twin, so a shift of one turns every server mask
    // into the client mask.
    const int shift = side == Side::client ? 1 : 0;
    // For a server ranging from TLS12 to TLS13, enabled is 0x1400 and disabled is 0x50154: SSL2,
    // SSL3, TLS1.0, TLS1.1 and both DTLS bits.
    ProtocolSettings settings{.disabled = (known & ~enabled) << shift, .enabledBeforeTls13 = std::nullopt};
    // When the range is TLS13 alone, nothing is left below 1.3, and the older form stays empty.
    if (const auto before13 = enabled & ~protocol::tls13; before13 != 0) settings.enabledBeforeTls13 = before13 << shift;
    return settings;
}

std::vector<std::size_t> intermediatesToStore(std::span<const ChainCertificate> chain) {
    const auto same = [](std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) { return std::ranges::equal(a, b); };
    std::vector<std::size_t> chosen;
    // Starts at 1, so the leaf is never chosen. For [leaf, intermediate, the same intermediate
    // again, self-signed root] the result is {1}.
    for (std::size_t i = 1; i < chain.size(); ++i) {
        const auto& certificate = chain[i];
        // A root is skipped only when both tests hold: same subject and issuer names, and a
        // signature that checks with its own key.
        if (certificate.signedByOwnKey && same(certificate.subject, certificate.issuer)) continue;
        const auto seen = [&](std::size_t j) { return same(chain[j].der, certificate.der); };
        if (seen(0) || std::ranges::any_of(chosen, seen)) continue;
        chosen.push_back(i);
    }
    return chosen;
}

ClientCertificatePolicy clientCertificatePolicy(ClientAuth auth) {
    switch (auth) {
    case ClientAuth::none: return {};
    case ClientAuth::request: return {.ask = true};
    case ClientAuth::requireAny: return {.ask = true, .require = true};
    case ClientAuth::verifyIfGiven: return {.ask = true, .verify = true};
    case ClientAuth::requireAndVerify: return {.ask = true, .require = true, .verify = true};
    }
    // Reached only for a value outside the enumerators; it gets the strictest policy.
    return {.ask = true, .require = true, .verify = true};
}

bool admitsClient(const ClientCertificatePolicy& policy, std::optional<std::uint32_t> chainErrors) {
    // No certificate was given: the connection is admitted unless the policy requires one.
    if (!chainErrors) return !policy.require;
    // A certificate was given: without verify, any chain errors are ignored; with verify, only the
    // revocation-unknown bits may be set.
    return !policy.verify || (*chainErrors & ~revocationNotChecked) == 0;
}

} // namespace access_control
