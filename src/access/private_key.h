#pragma once
// A private key from its PEM block, in the one form the OS imports (PKCS#8 PrivateKeyInfo)
// whatever form the file used, with the public half the certificate must carry.
#include "pem_blocks.h"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace access_control {

enum class KeyAlgorithm { rsa, ecdsa };

struct PrivateKey {
    KeyAlgorithm algorithm = KeyAlgorithm::rsa;
    SecretBytes pkcs8; // PrivateKeyInfo (RFC 5208)
    SecretBytes inner; // RSA: RSAPrivateKey (RFC 8017); ECDSA: ECPrivateKey (RFC 5915)
    // As a certificate's subjectPublicKey holds it: RSA, the RSAPublicKey DER; ECDSA, the point.
    std::vector<std::uint8_t> publicKey;
};

// "PRIVATE KEY" (PKCS#8, RSA or EC), "RSA PRIVATE KEY" (PKCS#1) and "EC PRIVATE KEY" (SEC 1, with
// its named curve); anything else, an encrypted key included, is refused with a one-line reason.
std::expected<PrivateKey, std::string> privateKeyOf(const PemBlock& block);

} // namespace access_control
