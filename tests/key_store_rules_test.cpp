// Where the Windows server keeps its private key, on every OS: the key's name, the store that takes
// the key after each import answer, and the fields the certificate carries to find it.
#include "key_store_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace access_control;

constexpr std::array<std::uint8_t, 32> digestOf(std::uint8_t first, std::uint8_t rest) {
    std::array<std::uint8_t, 32> digest{};
    digest.fill(rest);
    digest[0] = first;
    return digest;
}

std::string narrow(const std::wstring& wide) {
    std::string text;
    for (const auto c : wide) text += c < 0x80 ? static_cast<char>(c) : '?';
    return text;
}

constexpr std::uint32_t here = 0x0badcafe; // this computer's tag, in the tables

TEST(KeyNames, ThumbprintMachinePidAndSequenceAtFixedWidth) {
    const auto digest = digestOf(0xa5, 0x0f);
    const struct {
        std::uint32_t machine, pid, sequence;
        std::wstring_view name;
    } cases[] = {
        {here, 4242, 1, L"Velkaro TLS a50f0f0f0f0f0f0f 0badcafe 0000004242 0000000001"},
        {0, 0, 0, L"Velkaro TLS a50f0f0f0f0f0f0f 00000000 0000000000 0000000000"},
        {0xffffffffu, 4294967295u, 4294967295u, L"Velkaro TLS a50f0f0f0f0f0f0f ffffffff 4294967295 4294967295"},
    };
    for (const auto& [machine, pid, sequence, name] : cases)
        EXPECT_EQ(narrow(keyContainerName(digest, machine, pid, sequence)), narrow(std::wstring(name)))
            << pid << " " << sequence;
}

// CNG and CryptoAPI refuse some characters in names (CryptoAPI reads "\" as a reader's path);
// letters, digits and single spaces pass both, and a name never ends in a space.
TEST(KeyNames, OnlyCharactersEveryStoreTakesAndOneLength) {
    std::set<std::wstring> names;
    for (const auto first : {0x00, 0x5c, 0xff})
        for (const auto machine : {0u, here})
            for (const auto pid : {0u, 7u, 65536u, 4294967295u})
                for (const auto sequence : {0u, 1u, 4294967295u}) {
                    const auto name =
                        keyContainerName(digestOf(static_cast<std::uint8_t>(first), 0x5c), machine, pid, sequence);
                    EXPECT_EQ(name.size(), 59u) << narrow(name);
                    EXPECT_TRUE(std::ranges::all_of(name, [](wchar_t c) {
                        return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                               c == L' ';
                    })) << narrow(name);
                    EXPECT_EQ(name.find(L"  "), std::wstring::npos) << narrow(name);
                    EXPECT_NE(name.back(), L' ');
                    names.insert(name);
                }
    EXPECT_EQ(names.size(), 3u * 2u * 4u * 3u); // no two servers, reloads, computers or certificates share one
}

TEST(KeyNames, ReadBackExactlyAsWritten) {
    const auto digest = digestOf(0xa5, 0x0f);
    const std::array<std::uint8_t, 8> thumbprint{0xa5, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f};
    for (const auto machine : {0u, here, 0xffffffffu})
        for (const auto pid : {0u, 4242u, 4294967295u})
            for (const auto sequence : {0u, 1u, 4294967295u})
                EXPECT_EQ(parseKeyContainerName(keyContainerName(digest, machine, pid, sequence)),
                          (KeyNameParts{thumbprint, machine, pid, sequence}))
                    << machine << " " << pid << " " << sequence;

    // Another program's key, or one whose name is not exactly ours, is never read as ours.
    const std::wstring_view refused[] = {
        L"",
        L"Velkaro TLS",
        L"Velkaro TLS a50f0f0f0f0f0f0f 0badcafe 0000004242",
        L"Velkaro TLS a50f0f0f0f0f0f0f 0000004242 0000000001",
        L"Velkaro TLS a50f0f0f0f0f0f0f 0badcafe 0000004242 0000000001 ",
        L" Velkaro TLS a50f0f0f0f0f0f0f 0badcafe 0000004242 0000000001",
        L"velkaro TLS a50f0f0f0f0f0f0f 0badcafe 0000004242 0000000001",
        L"Velkaro TLS A50F0F0F0F0F0F0F 0badcafe 0000004242 0000000001",
        L"Velkaro TLS a50f0f0f0f0f0f0f 0BADCAFE 0000004242 0000000001",
        L"Velkaro TLS a50f0f0f0f0f0f0g 0badcafe 0000004242 0000000001",
        L"Velkaro TLS a50f0f0f0f0f0f0f 0badcafg 0000004242 0000000001",
        L"Velkaro TLS a50f0f0f0f0f0f0 0badcafe0 0000004242 0000000001",
        L"Velkaro TLS a50f0f0f0f0f0f0f 0badcafe 000004242 00000000001",
        L"Velkaro TLS a50f0f0f0f0f0f0f 0badcafe  000004242 0000000001",
        L"Velkaro TLS a50f0f0f0f0f0f0f 0badcafe +000004242 0000000001",
        L"Velkaro TLS a50f0f0f0f0f0f0f 0badcafe 00000042x2 0000000001",
        L"Velkaro TLS a50f0f0f0f0f0f0f 0badcafe 4294967296 0000000001",
        L"Velkaro TLS a50f0f0f0f0f0f0f 0badcafe 0000004242 9999999999",
        L"Velkaro TLS a50f0f0f0f0f0f0f 0badcafe\\0000004242 0000000001",
        L"Velkaro_TLS a50f0f0f0f0f0f0f 0badcafe 0000004242 0000000001",
    };
    for (const auto name : refused) EXPECT_EQ(parseKeyContainerName(name), std::nullopt) << narrow(std::wstring(name));
    EXPECT_EQ(parseKeyContainerName(
                  std::wstring_view(L"Velkaro TLS a50f0f0f0f0f0f0f 0badcafe 0000004242 0000000001\0", 60)),
              std::nullopt)
        << "a trailing NUL";
}

TEST(KeySweep, OnlyKeysOfServersNoLongerRunning) {
    const auto digest = digestOf(0x01, 0x23);
    const auto name = [&](std::uint32_t pid, std::uint32_t sequence, std::uint32_t machine = here) {
        return keyContainerName(digest, machine, pid, sequence);
    };
    constexpr std::uint32_t self = 100, alive = 200, dead = 300, deadToo = 400;
    const struct {
        std::string_view what;
        std::vector<std::wstring> listed, deleted;
    } cases[] = {
        {"an empty store", {}, {}},
        {"a dead server's keys, every one", {name(dead, 1), name(dead, 7)}, {name(dead, 1), name(dead, 7)}},
        {"a live server's are kept", {name(alive, 1), name(dead, 2)}, {name(dead, 2)}},
        {"this process's own, whatever `running` says", {name(self, 1), name(self, 2)}, {}},
        {"other programs' keys are never touched",
         {L"le-3f2a9b", L"Velkaro TLS 0123232323232323 0badcafe 0000000300",
          L"Velkaro TLS 0123232323232323 0badcafe 0000000300 0000000001x", name(deadToo, 3)},
         {name(deadToo, 3)}},
        {"another computer's keys, whose pids say nothing here", {name(dead, 1, here + 1), name(deadToo, 2)},
         {name(deadToo, 2)}},
        {"in the order listed", {name(deadToo, 1), name(alive, 1), name(dead, 1), name(self, 1)},
         {name(deadToo, 1), name(dead, 1)}},
    };
    for (const auto& [what, listed, deleted] : cases) {
        std::vector<std::uint32_t> asked;
        // Only `alive` runs, by this answer: this process's keys must stay for being its own.
        const auto left = keysLeftBehind(listed, here, self, [&](std::uint32_t pid) {
            asked.push_back(pid);
            return pid == alive;
        });
        EXPECT_EQ(left, deleted) << what;
        EXPECT_EQ(std::set(asked.begin(), asked.end()).size(), asked.size()) << what << ": a pid asked twice";
    }
}

TEST(KeySweep, AServerRunsUnlessItsPidIsFreeOrItsExitCodeIsKnown) {
    constexpr std::uint32_t accessDenied = 5;
    const struct {
        std::string_view what;
        PidLookup lookup;
        bool runs;
    } cases[] = {
        {"no such process", {errorInvalidParameter, {}}, false},
        {"another user's process", {accessDenied, {}}, true},
        {"any other refusal", {1450, {}}, true},
        {"opened, still active", {{}, stillActive}, true},
        {"opened, ended with 0", {{}, 0u}, false},
        {"opened, ended with an error", {{}, 0xc000013au}, false},
        {"opened, exit code unreadable", {{}, {}}, true},
    };
    for (const auto& [what, lookup, runs] : cases) EXPECT_EQ(serverMayRun(lookup), runs) << what;
}

TEST(KeyForms, WhichStoreTakesTheKeyAfterEachImportAnswer) {
    const ImportFailure imported;
    const ImportFailure cngRefused = "NCryptImportKey: The requested operation is not supported.";
    const ImportFailure cryptoApiRefused = "CryptImportKey: Bad Data.";
    const struct {
        std::string_view name;
        KeyAlgorithm algorithm;
        ImportFailure cng, cryptoApi;
        bool cryptoApiTried;
        std::expected<KeyForm, std::string> form;
    } cases[] = {
        {"RSA into CNG", KeyAlgorithm::rsa, imported, imported, false, KeyForm::cng},
        {"ECDSA into CNG", KeyAlgorithm::ecdsa, imported, imported, false, KeyForm::cng},
        {"RSA refused by CNG, into CryptoAPI", KeyAlgorithm::rsa, cngRefused, imported, true, KeyForm::cryptoApi},
        {"ECDSA refused by CNG has no fallback", KeyAlgorithm::ecdsa, cngRefused, imported, false,
         std::unexpected(*cngRefused)},
        {"RSA refused by both names both", KeyAlgorithm::rsa, cngRefused, cryptoApiRefused, true,
         std::unexpected(*cngRefused + "; CryptoAPI: " + *cryptoApiRefused)},
    };
    for (const auto& [name, algorithm, cng, cryptoApi, cryptoApiTried, form] : cases) {
        bool tried = false;
        const auto chosen = keyFormOf(algorithm, [&] { return cng; }, [&] {
            tried = true;
            return cryptoApi;
        });
        EXPECT_EQ(chosen, form) << name;
        EXPECT_EQ(tried, cryptoApiTried) << name;
    }
}

TEST(KeyForms, TheCertificateNamesTheKeyAndItsProvider) {
    const std::wstring name = L"Velkaro TLS a50f0f0f0f0f0f0f 0000004242 0000000001";
    const struct {
        KeyForm form;
        std::wstring_view provider;
        std::uint32_t providerType, keySpec;
    } cases[] = {
        {KeyForm::cng, L"Microsoft Software Key Storage Provider", 0, 0},
        {KeyForm::cryptoApi, L"Microsoft Enhanced RSA and AES Cryptographic Provider", 24, 1},
    };
    for (const auto& [form, provider, providerType, keySpec] : cases) {
        const auto info = keyProvInfoFor(form, name);
        EXPECT_EQ(info.container, name);
        EXPECT_EQ(narrow(info.provider), narrow(std::wstring(provider)));
        EXPECT_EQ(info.providerType, providerType);
        EXPECT_EQ(info.flags, 0u) << "the user's key set, not the machine's";
        EXPECT_EQ(info.keySpec, keySpec);
    }
}

// The console's end deletes the keys first only for the events after which the system's handler
// ends the process; any other leaves them, since the process goes on with them.
TEST(KeyStops, TheConsoleEventsThatEndTheProcess) {
    const std::pair<std::uint32_t, bool> cases[] = {
        {0, true},  // CTRL_C_EVENT
        {1, true},  // CTRL_BREAK_EVENT
        {2, true},  // CTRL_CLOSE_EVENT: the window closed
        {3, false}, // not an event
        {4, false},
        {5, true},  // CTRL_LOGOFF_EVENT
        {6, true},  // CTRL_SHUTDOWN_EVENT
        {7, false}, // an event Windows may add
        {0xffffffffu, false},
    };
    for (const auto& [event, ends] : cases) EXPECT_EQ(access_control::consoleEventEndsProcess(event), ends) << event;
}

} // namespace
