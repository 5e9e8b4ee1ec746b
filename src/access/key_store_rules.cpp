#include "key_store_rules.h"

#include <cstdio>

namespace access_control {

std::wstring keyContainerName(std::span<const std::uint8_t, 32> certificateSha256, std::uint32_t pid,
                              std::uint32_t sequence) {
    constexpr std::wstring_view digits = L"0123456789abcdef";
    std::wstring name = L"Velkaro TLS ";
    for (const auto byte : certificateSha256.first<8>()) {
        name += digits[byte >> 4];
        name += digits[byte & 0xf];
    }
    const auto decimal = [&name](std::uint32_t number) {
        char text[11]; // a 32-bit number has at most 10 decimal digits
        std::snprintf(text, sizeof text, "%010lu", static_cast<unsigned long>(number));
        name += L' ';
        name.append(text, text + 10);
    };
    decimal(pid);
    decimal(sequence);
    return name;
}

std::expected<KeyForm, std::string> keyFormOf(KeyAlgorithm algorithm, const std::function<ImportFailure()>& importCng,
                                              const std::function<ImportFailure()>& importCryptoApi) {
    const auto cng = importCng();
    if (!cng) return KeyForm::cng;
    if (algorithm != KeyAlgorithm::rsa) return std::unexpected(*cng);
    const auto cryptoApi = importCryptoApi();
    if (!cryptoApi) return KeyForm::cryptoApi;
    return std::unexpected(*cng + "; CryptoAPI: " + *cryptoApi);
}

KeyProvInfo keyProvInfoFor(KeyForm form, std::wstring_view container) {
    if (form == KeyForm::cng) return {std::wstring(container), std::wstring(key_store::cngProvider)};
    return {.container = std::wstring(container),
            .provider = std::wstring(key_store::cryptoApiProvider),
            .providerType = key_store::providerTypeRsaAes,
            .keySpec = key_store::keySpecKeyExchange};
}

} // namespace access_control
