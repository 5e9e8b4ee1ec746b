// CNG's SHA-256 (BCryptCreateHash, bcrypt.dll, part of every Windows since Vista).
#include "digest.h"

#include "win32/handles.h"

#include <bcrypt.h>

#include <cstdlib>

namespace access_control {
namespace {

void closeAlgorithm(BCRYPT_ALG_HANDLE algorithm) { BCryptCloseAlgorithmProvider(algorithm, 0); }
void destroyHash(BCRYPT_HASH_HANDLE hash) { BCryptDestroyHash(hash); }
using Algorithm = win32::Owned<BCRYPT_ALG_HANDLE, &closeAlgorithm>;
using Hash = win32::Owned<BCRYPT_HASH_HANDLE, &destroyHash>;

// NTSTATUS success, without ntstatus.h, which clashes with windows.h.
bool succeeded(NTSTATUS status) { return status >= 0; }

} // namespace

Digest sha256(std::initializer_list<std::string_view> parts) {
    BCRYPT_ALG_HANDLE opened = nullptr;
    // Without a digest the cache could not be used safely; a system that cannot give one is broken.
    if (!succeeded(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) std::abort();
    const Algorithm algorithm(opened);
    BCRYPT_HASH_HANDLE created = nullptr;
    if (!succeeded(BCryptCreateHash(algorithm.get(), &created, nullptr, 0, nullptr, 0, 0))) std::abort();
    const Hash hash(created);
    for (const auto part : parts) {
        auto length = static_cast<std::uint64_t>(part.size());
        BCryptHashData(hash.get(), reinterpret_cast<PUCHAR>(&length), sizeof length, 0);
        BCryptHashData(hash.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(part.data())),
                       static_cast<ULONG>(part.size()), 0);
    }
    Digest digest{};
    if (!succeeded(BCryptFinishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0))) std::abort();
    return digest;
}

} // namespace access_control
