#pragma once
// Where the server's private key lives on Windows, decided apart from the API calls so that each
// rule runs as a table on every OS. SChannel does the server's private-key work in LSASS, which
// opens the key by the name the certificate carries: the key must be persisted under a name, in
// the current user's store, and it is deleted again when its TLS context goes, or, since the
// process ends without unwinding, by a later load once its process has ended.
#include "private_key.h"

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace access_control {

// The providers and wincrypt.h values the certificate's CRYPT_KEY_PROV_INFO names.
namespace key_store {
inline constexpr std::wstring_view cngProvider = L"Microsoft Software Key Storage Provider"; // MS_KEY_STORAGE_PROVIDER
inline constexpr std::wstring_view cryptoApiProvider =
    L"Microsoft Enhanced RSA and AES Cryptographic Provider"; // MS_ENH_RSA_AES_PROV_W
inline constexpr std::uint32_t providerTypeRsaAes = 24;      // PROV_RSA_AES
inline constexpr std::uint32_t keySpecKeyExchange = 1;       // AT_KEYEXCHANGE
} // namespace key_store

// "Velkaro TLS <first 16 hex digits of the certificate's SHA-256> <machine, 8 hex digits> <pid>
// <sequence>", the numbers zero-padded so that every name has the same length, of letters, digits
// and spaces alone (no backslash, which CryptoAPI reads as a reader's path). One name per loaded
// configuration and process: two servers, or a reload and the configuration it replaces, never
// share a key. The machine, since a user's key store can roam or be redirected to a share that
// several computers use at once, where a pid says nothing of another computer's processes.
std::wstring keyContainerName(std::span<const std::uint8_t, 32> certificateSha256, std::uint32_t machine,
                              std::uint32_t pid, std::uint32_t sequence);

// The machine's part of a key's name: the computer's name, hashed (FNV-1a over its UTF-16 units).
std::uint32_t machineTag(std::wstring_view computerName);

// What a key's name says, read back exactly as keyContainerName writes it.
struct KeyNameParts {
    std::array<std::uint8_t, 8> thumbprint{}; // the certificate's SHA-256, its first 8 bytes
    std::uint32_t machine = 0;
    std::uint32_t pid = 0;
    std::uint32_t sequence = 0;
    bool operator==(const KeyNameParts&) const = default;
};
// Nothing for any other name: the store holds keys of other programs, never to be touched.
std::optional<KeyNameParts> parseKeyContainerName(std::wstring_view name);

// The process does not unwind at its end, so its key stays in the store. The next load deletes the
// keys of servers no longer running: of `listed`, the names that parse, of `ownMachine`, and whose
// pid is neither `ownPid` nor `running`. `running` is asked once per such pid at most.
std::vector<std::wstring> keysLeftBehind(std::span<const std::wstring> listed, std::uint32_t ownMachine,
                                         std::uint32_t ownPid,
                                         const std::function<bool(std::uint32_t pid)>& running);

// What OpenProcess, then GetExitCodeProcess, answered for a key's pid.
struct PidLookup {
    std::optional<std::uint32_t> openError; // GetLastError when the process could not be opened
    std::optional<std::uint32_t> exitCode;  // when it was opened and its exit code could be read
};
inline constexpr std::uint32_t errorInvalidParameter = 87; // ERROR_INVALID_PARAMETER: no such process
inline constexpr std::uint32_t stillActive = 259;          // STILL_ACTIVE

// Only "no such process" or an exit code says a server ended. A process this user may not open
// (another user's, a protected one) runs all the same; one that ended but is still held open by a
// handle keeps its pid, yet no server runs in it.
bool serverMayRun(const PidLookup& lookup);

// The console control events (SetConsoleCtrlHandler), wincon.h's values.
namespace consoleEvents {
inline constexpr std::uint32_t ctrlC = 0, ctrlBreak = 1, close = 2, logoff = 5, shutdown = 6;
}

// Whether the event ends the process when no handler of ours takes it (the system's handler calls
// ExitProcess): only then are the keys deleted first. An event added later leaves them, since the
// process may go on with them.
bool consoleEventEndsProcess(std::uint32_t event);

// The store that holds the key: CNG's, or CryptoAPI's where CNG refuses the import.
enum class KeyForm { cng, cryptoApi };

// What an import came to: nothing when the key is in the store, else the failing call in words.
using ImportFailure = std::optional<std::string>;

// CNG first; CryptoAPI only for an RSA key CNG refused (Wine's CNG imports no private key), and
// then a refusal names both reasons. `importCryptoApi` is called only when it is tried.
std::expected<KeyForm, std::string> keyFormOf(KeyAlgorithm algorithm, const std::function<ImportFailure()>& importCng,
                                              const std::function<ImportFailure()>& importCryptoApi);

// CRYPT_KEY_PROV_INFO's fields, which the certificate carries for SChannel to open the key by.
struct KeyProvInfo {
    std::wstring container;
    std::wstring provider;
    std::uint32_t providerType = 0; // 0: a CNG key storage provider
    std::uint32_t flags = 0;        // the user's key set, never the machine's (no administrator rights)
    std::uint32_t keySpec = 0;      // 0: a CNG key
};
KeyProvInfo keyProvInfoFor(KeyForm form, std::wstring_view container);

} // namespace access_control
