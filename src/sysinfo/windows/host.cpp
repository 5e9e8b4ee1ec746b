// Host facts from the registry's 64-bit view of CurrentVersion, RtlGetVersion and the tick count.
// Like the facility it follows, the whole read fails when the computer name, the version, the
// key, ProductName, the process list or the 36-character MachineGuid cannot be read.
#include "sysinfo/windows_text_rules.h"
#include "sysinfo/sysinfo.h"
#include "win32/handles.h"
#include "win32/errors.h"
#include "win32/text.h"

#include <psapi.h>

#include <optional>

extern "C" NTSYSAPI LONG NTAPI RtlGetVersion(PRTL_OSVERSIONINFOW versionInformation);

namespace sysinfo {
namespace {

// KEY_WOW64_64KEY makes a 32-bit build read the 64-bit view instead of the redirected one; the
// opened key is handed to win32::RegistryKey.
Result<win32::RegistryKey> openKey(const wchar_t* path) {
    HKEY key = nullptr;
    const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_64KEY, &key);
    if (status != ERROR_SUCCESS) return std::unexpected(win32::apiError("RegOpenKeyExW", static_cast<DWORD>(status)));
    return win32::RegistryKey(key);
}

// Two calls: the first learns the byte size, the second reads into a buffer one character larger,
// so 20 bytes give 11 wide characters; RRF_RT_REG_SZ makes a missing value or one of another type
// an error, as is a value that grew between the calls.
Result<std::string> readText(const win32::RegistryKey& key, const wchar_t* name) {
    DWORD bytes = 0;
    LSTATUS status = RegGetValueW(key.get(), nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
    if (status != ERROR_SUCCESS) return std::unexpected(win32::apiError("RegGetValueW", static_cast<DWORD>(status)));
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    status = RegGetValueW(key.get(), nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes);
    if (status != ERROR_SUCCESS) return std::unexpected(win32::apiError("RegGetValueW", static_cast<DWORD>(status)));
    value.resize(wcsnlen(value.c_str(), value.size())); // up to the first NUL
    return win32::narrow(value);
}

// A missing value or one that is not a DWORD gives nullopt; the caller treats it as 0.
std::optional<DWORD> readNumber(const win32::RegistryKey& key, const wchar_t* name) {
    DWORD value = 0, bytes = sizeof value;
    if (RegGetValueW(key.get(), nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

// Only success matters: a failure here fails the whole host read.
Result<void> readComputerName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &length)) return std::unexpected(win32::apiError("GetComputerNameW", GetLastError()));
    return {};
}

// Only success matters here: a list longer than the 1024 ids still succeeds, cut short.
Result<void> readProcessList() {
    DWORD ids[1024];
    DWORD bytes = 0;
    if (!EnumProcesses(ids, sizeof ids, &bytes)) return std::unexpected(win32::apiError("EnumProcesses", GetLastError()));
    return {};
}

} // namespace

// Steps run in order and the first failure returns its error; CurrentBuildNumber and CSDVersion
// may be missing and are then left out of the name, and a missing UBR counts as 0.
Result<HostFacts> hostFacts(const System&) {
    if (auto name = readComputerName(); !name) return std::unexpected(name.error());

    // A nonzero status from RtlGetVersion fails the read with the status number in the message.
    RTL_OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (const LONG status = RtlGetVersion(&version); status != 0)
        return std::unexpected("RtlGetVersion: status " + std::to_string(status));

    const auto key = openKey(L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    if (!key) return std::unexpected(key.error());
    const auto product = readText(*key, L"ProductName");
    if (!product) return std::unexpected(product.error());
    const auto build = readText(*key, L"CurrentBuildNumber");
    const auto servicePack = readText(*key, L"CSDVersion");
    const auto ubr = readNumber(*key, L"UBR").value_or(0);

    // Whole seconds since boot, truncated from milliseconds: 90,500 ms gives 90.
    const auto uptime = GetTickCount64() / 1000;
    if (auto processes = readProcessList(); !processes) return std::unexpected(processes.error());

    const auto cryptography = openKey(L"SOFTWARE\\Microsoft\\Cryptography");
    if (!cryptography) return std::unexpected(cryptography.error());
    const auto guid = readText(*cryptography, L"MachineGuid");
    if (!guid) return std::unexpected(guid.error());
    // The GUID must pass the rules' check (36 characters) even though it is not part of the facts
    // returned.
    if (auto valid = checkMachineGuid(*guid); !valid) return std::unexpected(valid.error());

    return HostFacts{windowsPlatformName(*product, build ? std::optional<std::string_view>(*build) : std::nullopt,
                                         servicePack ? std::optional<std::string_view>(*servicePack) : std::nullopt),
                     windowsPlatformVersion(version.dwMajorVersion, version.dwMinorVersion, version.dwBuildNumber, ubr),
                     uptime};
}

} // namespace sysinfo
