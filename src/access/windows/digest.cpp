// CNG's SHA-256 (BCryptCreateHash, bcrypt.dll, part of every Windows since Vista).
#include "digest.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstdlib>

namespace access_control {
namespace {

// NTSTATUS success without ntstatus.h, which clashes with windows.h.
bool succeeded(NTSTATUS status) { return status >= 0; }

} // namespace

Digest sha256(std::initializer_list<std::string_view> parts) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    Digest digest{};
    // Without a digest the cache would be unsafe to use; a system that cannot give one is broken.
    if (!succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) std::abort();
    if (!succeeded(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) std::abort();
    for (const auto part : parts) {
        auto length = static_cast<std::uint64_t>(part.size());
        BCryptHashData(hash, reinterpret_cast<PUCHAR>(&length), sizeof length, 0);
        BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(part.data())), static_cast<ULONG>(part.size()), 0);
    }
    BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return digest;
}

} // namespace access_control
