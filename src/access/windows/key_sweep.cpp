// The keys are listed first and deleted after: neither store promises its enumeration survives a
// deletion in its middle.
#include "key_sweep.h"

#include "key_store_rules.h"
#include "win32/errors.h"
#include "win32/handles.h"

#include <cstring>
#include <expected>
#include <vector>

namespace access_control {
namespace {

using Names = std::vector<std::wstring>;
constexpr int listingLimit = 100000; // far beyond any user's store; a provider that never ends stops here

// Makes one NCryptEnumKeys call per key, and `state` carries the enumeration from call to call.
// That state is freed once, after the loop, whichever way the loop ended.
std::expected<Names, std::string> cngKeyNames(const win32::NcryptObject& provider) {
    Names names;
    void* state = nullptr;
    SECURITY_STATUS status = ERROR_SUCCESS;
    for (int i = 0; i < listingLimit; ++i) {
        NCryptKeyName* key = nullptr;
        status = NCryptEnumKeys(provider.get(), nullptr, &key, &state, NCRYPT_SILENT_FLAG);
        // Any status other than success ends the listing, and the status left after the loop
        // decides the result. If the loop stops at listingLimit, the status is still
        // ERROR_SUCCESS, so the list gathered so far is returned as it is.
        if (status != ERROR_SUCCESS) break;
        // The provider also lists CryptoAPI's containers, marked as legacy keys: those are swept there.
        if (key->dwLegacyKeySpec == 0) names.emplace_back(key->pszName);
        NCryptFreeBuffer(key);
    }
    if (state != nullptr) NCryptFreeBuffer(state);
    // A provider that cannot list its keys (Wine's) holds none of ours: its import is refused too.
    if (status == NTE_NO_MORE_ITEMS || status == NTE_NOT_SUPPORTED || status == ERROR_SUCCESS) return names;
    return std::unexpected(win32::apiError("NCryptEnumKeys", static_cast<DWORD>(status)));
}

// The context is opened with CRYPT_VERIFYCONTEXT, which needs no container of its own. On
// PP_ENUMCONTAINERS, CRYPT_FIRST on the first call starts the enumeration and 0 continues it.
std::expected<Names, std::string> cryptoApiContainerNames() {
    HCRYPTPROV opened = 0;
    if (!CryptAcquireContextW(&opened, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        return std::unexpected(win32::apiError("CryptAcquireContext", GetLastError()));
    const win32::CryptoProvider provider(opened);
    Names names;
    char name[1024]; // PP_ENUMCONTAINERS gives ANSI names; ours are ASCII
    for (int i = 0; i < listingLimit; ++i) {
        // This is reset on every call, because the call writes back the length it used.
        DWORD size = sizeof name;
        if (!CryptGetProvParam(provider.get(), PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name), &size,
                               i == 0 ? CRYPT_FIRST : 0)) {
            const auto error = GetLastError();
            if (error == ERROR_NO_MORE_ITEMS) break;
            return std::unexpected(win32::apiError("CryptGetProvParam", error));
        }
        // strnlen keeps the name inside the buffer if no terminator is found. Each char becomes
        // one wchar_t, which gives the right name for ASCII only.
        names.emplace_back(name, name + strnlen(name, sizeof name));
    }
    return names;
}

// Answers keysLeftBehind's question for another pid. Both an error from opening the process and
// its exit code go to serverMayRun, which decides; an exit code that cannot be read is passed as
// nullopt.
bool processRuns(std::uint32_t pid) {
    const win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return serverMayRun({.openError = GetLastError(), .exitCode = {}});
    DWORD exitCode = 0;
    return serverMayRun({.openError = {}, .exitCode = GetExitCodeProcess(process.get(), &exitCode)
                                                          ? std::optional<std::uint32_t>(exitCode)
                                                          : std::nullopt});
}

std::optional<std::string> sweepCng() {
    NCRYPT_PROV_HANDLE opened = 0;
    if (const auto status = NCryptOpenStorageProvider(&opened, MS_KEY_STORAGE_PROVIDER, 0); status != ERROR_SUCCESS)
        return win32::apiError("NCryptOpenStorageProvider", static_cast<DWORD>(status));
    const win32::NcryptObject provider(opened);
    const auto names = cngKeyNames(provider);
    if (!names) return names.error();
    // keysLeftBehind picks out the names to delete by this machine's tag and this process's id,
    // and asks processRuns about the pids of other processes.
    for (const auto& name : keysLeftBehind(*names, thisMachineTag(), GetCurrentProcessId(), processRuns)) {
        NCRYPT_KEY_HANDLE key = 0;
        // A key that no longer opens is skipped without a word, for example one that another sweep
        // has already deleted.
        if (NCryptOpenKey(provider.get(), &key, name.c_str(), 0, NCRYPT_SILENT_FLAG) == ERROR_SUCCESS)
            win32::deleteNcryptKey(key);
    }
    return std::nullopt;
}

std::optional<std::string> sweepCryptoApi() {
    const auto names = cryptoApiContainerNames();
    if (!names) return names.error();
    for (const auto& name : keysLeftBehind(*names, thisMachineTag(), GetCurrentProcessId(), processRuns))
        win32::deleteKeyContainer(name, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES);
    return std::nullopt;
}

} // namespace

std::uint32_t thisMachineTag() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    // On success, `size` holds the name's length without its terminator. If the name cannot be
    // read, the tag is 0.
    return GetComputerNameW(name, &size) ? machineTag({name, size}) : 0;
}

std::optional<std::string> deleteKeysLeftBehind() {
    // Both sweeps always run, and CryptoAPI's runs even when CNG's fails. Two errors are joined
    // with "; "; otherwise the one that failed is returned, or nullopt when neither did.
    const auto cng = sweepCng(), cryptoApi = sweepCryptoApi();
    if (cng && cryptoApi) return *cng + "; " + *cryptoApi;
    return cng ? cng : cryptoApi;
}

} // namespace access_control
