// OpenSSL 3's EVP digest (libcrypto), already linked for TLS.
#include "digest.h"

#include <openssl/evp.h>

#include <memory>

namespace access_control {

// Each part is fed after its length as a 64-bit integer in host byte order, so ("ab","c") and
// ("a","bc") hash differently. A context that cannot be created or initialised aborts the process.
Digest sha256(std::initializer_list<std::string_view> parts) {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    Digest digest{};
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) std::abort();
    for (const auto part : parts) {
        const auto length = static_cast<std::uint64_t>(part.size());
        EVP_DigestUpdate(context.get(), &length, sizeof length);
        EVP_DigestUpdate(context.get(), part.data(), part.size());
    }
    unsigned int size = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &size);
    return digest;
}

} // namespace access_control
