/*
 * Platform-free rules for TLS key containers. keyContainerName writes a fixed-width name from a
 * certificate digest, a machine tag, a process id and a sequence number, and parseKeyContainerName
 * reads one back. keysLeftBehind uses those parts to pick this machine's containers whose process
 * no longer runs; serverMayRun judges a process lookup, and machineTag hashes the computer name.
 * keyFormOf and keyProvInfoFor choose how a key is imported and the provider record that names it.
 */
#include "key_store_rules.h"

#include <cstdio>
#include <map>

namespace access_control {

std::wstring keyContainerName(std::span<const std::uint8_t, 32> certificateSha256, std::uint32_t machine,
                              std::uint32_t pid, std::uint32_t sequence) {
    constexpr std::wstring_view digits = L"0123456789abcdef";
    std::wstring name = L"Velkaro TLS ";
    // The first 8 digest bytes become 16 lower-case hex digits; the machine tag follows as 8 hex
    // digits, high nibble first.
    for (const auto byte : certificateSha256.first<8>()) {
        name += digits[byte >> 4];
        name += digits[byte & 0xf];
    }
    name += L' ';
    for (int shift = 28; shift >= 0; shift -= 4) name += digits[(machine >> shift) & 0xf];
    const auto decimal = [&name](std::uint32_t number) {
        char text[11]; // a 32-bit number has at most 10 decimal digits
        // Zero-padded to ten digits, so pid 4242 becomes 0000004242 and every name is 59
        // characters long; the ten chars are widened one by one into name.
        std::snprintf(text, sizeof text, "%010lu", static_cast<unsigned long>(number));
        name += L' ';
        name.append(text, text + 10);
    };
    decimal(pid);
    decimal(sequence);
    return name;
}

std::uint32_t machineTag(std::wstring_view computerName) {
    // 32-bit FNV-1a over the UTF-16 code units, so the same computer name always yields the same
    // tag.
    std::uint32_t hash = 2166136261u;
    for (const auto unit : computerName) {
        hash ^= static_cast<std::uint16_t>(unit);
        hash *= 16777619u;
    }
    return hash;
}

namespace {

constexpr std::wstring_view namePrefix = L"Velkaro TLS ";

std::optional<std::uint8_t> hexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return static_cast<std::uint8_t>(c - L'0');
    if (c >= L'a' && c <= L'f') return static_cast<std::uint8_t>(c - L'a' + 10);
    return std::nullopt; // upper case is not what keyContainerName writes
}

// Exactly ten decimal digits, within 32 bits.
std::optional<std::uint32_t> paddedNumber(std::wstring_view digits) {
    // Ten digits can reach 9999999999, which is above 32 bits; the 64-bit sum holds it, and the
    // check after the loop refuses it.
    if (digits.size() != 10) return std::nullopt;
    std::uint64_t number = 0;
    for (const auto c : digits) {
        if (c < L'0' || c > L'9') return std::nullopt;
        number = number * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    if (number > 0xffffffffu) return std::nullopt;
    return static_cast<std::uint32_t>(number);
}

} // namespace

std::optional<KeyNameParts> parseKeyContainerName(std::wstring_view name) {
    // "Velkaro TLS " 16 hex " " 8 hex " " 10 digits " " 10 digits
    if (name.size() != namePrefix.size() + 16 + 1 + 8 + 1 + 10 + 1 + 10 || !name.starts_with(namePrefix))
        return std::nullopt;
    name.remove_prefix(namePrefix.size());
    KeyNameParts parts;
    for (std::size_t i = 0; i < parts.thumbprint.size(); ++i) {
        const auto high = hexDigit(name[2 * i]), low = hexDigit(name[2 * i + 1]);
        if (!high || !low) return std::nullopt;
        parts.thumbprint[i] = static_cast<std::uint8_t>(*high << 4 | *low);
    }
    // After the prefix, the digest is at positions 0-15, the machine at 17-24, the pid at 26-35
    // and the sequence at 37-46, with spaces at 16, 25 and 36.
    if (name[16] != L' ' || name[25] != L' ' || name[36] != L' ') return std::nullopt;
    for (std::size_t i = 17; i < 25; ++i) {
        const auto digit = hexDigit(name[i]);
        if (!digit) return std::nullopt;
        parts.machine = parts.machine << 4 | *digit;
    }
    const auto pid = paddedNumber(name.substr(26, 10)), sequence = paddedNumber(name.substr(37, 10));
    if (!pid || !sequence) return std::nullopt;
    parts.pid = *pid;
    parts.sequence = *sequence;
    return parts;
}

std::vector<std::wstring> keysLeftBehind(std::span<const std::wstring> listed, std::uint32_t ownMachine,
                                         std::uint32_t ownPid,
                                         const std::function<bool(std::uint32_t pid)>& running) {
    // Caches each pid's answer, so `running` is asked once per pid. Seeding the own pid as running
    // keeps this process's keys out of the result without asking.
    std::map<std::uint32_t, bool> runs{{ownPid, true}}; // this process's keys, the current one among them
    std::vector<std::wstring> left;
    for (const auto& name : listed) {
        const auto parts = parseKeyContainerName(name);
        // Names that do not parse, or that carry another machine's tag, are never returned.
        if (!parts || parts->machine != ownMachine) continue;
        auto known = runs.find(parts->pid);
        if (known == runs.end()) known = runs.emplace(parts->pid, running(parts->pid)).first;
        if (!known->second) left.push_back(name);
    }
    return left;
}

bool serverMayRun(const PidLookup& lookup) {
    // A failed open counts as not running only for errorInvalidParameter; any other open error
    // leaves the process counted as possibly running.
    if (lookup.openError) return *lookup.openError != errorInvalidParameter;
    return !lookup.exitCode || *lookup.exitCode == stillActive; // an unreadable one is left alone
}

bool consoleEventEndsProcess(std::uint32_t event) {
    using namespace consoleEvents;
    return event == ctrlC || event == ctrlBreak || event == close || event == logoff || event == shutdown;
}

std::expected<KeyForm, std::string> keyFormOf(KeyAlgorithm algorithm, const std::function<ImportFailure()>& importCng,
                                              const std::function<ImportFailure()>& importCryptoApi) {
    // An empty ImportFailure means success. CNG is tried first, and only an RSA key falls back to
    // CryptoAPI, whose failure is reported together with CNG's.
    const auto cng = importCng();
    if (!cng) return KeyForm::cng;
    if (algorithm != KeyAlgorithm::rsa) return std::unexpected(*cng);
    const auto cryptoApi = importCryptoApi();
    if (!cryptoApi) return KeyForm::cryptoApi;
    return std::unexpected(*cng + "; CryptoAPI: " + *cryptoApi);
}

KeyProvInfo keyProvInfoFor(KeyForm form, std::wstring_view container) {
    // A CNG key needs only the container and provider; a CryptoAPI key also gets
    // providerTypeRsaAes and keySpecKeyExchange.
    if (form == KeyForm::cng) return {std::wstring(container), std::wstring(key_store::cngProvider)};
    return {.container = std::wstring(container),
            .provider = std::wstring(key_store::cryptoApiProvider),
            .providerType = key_store::providerTypeRsaAes,
            .keySpec = key_store::keySpecKeyExchange};
}

} // namespace access_control
