// uname(2)'s fields from Windows: sysname "Windows", the DNS host and domain names, the version
// text of the snapshot ("10.0.22631.4317 Build 22631.4317") as the release, the product name as
// the version, and the native processor architecture in uname's spelling.
#include "counter_sources.h"
#include "sysinfo/windows_text_rules.h"
#include "win32/errors.h"
#include "win32/handles.h"
#include "win32/text.h"

#include <windows.h>

extern "C" NTSYSAPI LONG NTAPI RtlGetVersion(PRTL_OSVERSIONINFOW versionInformation);

namespace sysinfo {
namespace {

// Any failure, including a name longer than 256 characters, gives an empty string; on success
// length excludes the terminator, so the view is exact.
std::string computerName(COMPUTER_NAME_FORMAT format) {
    wchar_t name[256];
    DWORD length = 256;
    if (!GetComputerNameExW(format, name, &length)) return {};
    return win32::narrow(std::wstring_view(name, length));
}

// A value missing, not a string, or longer than the 256-character buffer gives nullopt;
// RegGetValueW terminates the string it writes, so the copy stops at that NUL.
std::optional<std::wstring> registryText(HKEY key, const wchar_t* name) {
    wchar_t value[256];
    DWORD bytes = sizeof value;
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, value, &bytes) != ERROR_SUCCESS) return std::nullopt;
    return std::wstring(value);
}

// The native architecture, so a 32-bit process on 64-bit Windows still reports the machine's; any
// architecture not listed gives "unknown".
std::string architecture() {
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
        return "x86_64";
    case PROCESSOR_ARCHITECTURE_ARM64:
        return "aarch64";
    case PROCESSOR_ARCHITECTURE_INTEL:
        return "i686";
    default:
        return "unknown";
    }
}

} // namespace

// Only RtlGetVersion and opening the key fail this read; a missing UBR gives 0, a missing
// ProductName an empty version, and names that cannot be read empty strings.
Result<KernelIdentity> readKernelIdentity() {
    RTL_OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (const LONG status = RtlGetVersion(&version); status != 0)
        return std::unexpected("RtlGetVersion: status " + std::to_string(status));
    HKEY opened = nullptr;
    const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                                         KEY_READ | KEY_WOW64_64KEY, &opened);
    if (status != ERROR_SUCCESS) return std::unexpected(win32::apiError("RegOpenKeyExW", static_cast<DWORD>(status)));
    const win32::RegistryKey key(opened);
    DWORD ubr = 0, bytes = sizeof ubr;
    // A missing or non-DWORD UBR resets ubr to 0, so the release text never carries a partial
    // value.
    if (RegGetValueW(key.get(), nullptr, L"UBR", RRF_RT_REG_DWORD, nullptr, &ubr, &bytes) != ERROR_SUCCESS) ubr = 0;
    const auto product = registryText(key.get(), L"ProductName");
    const auto build = registryText(key.get(), L"CurrentBuildNumber");
    const auto servicePack = registryText(key.get(), L"CSDVersion");
    // Converts each registry string that was found, keeping nullopt for one that was not.
    const auto narrowed = [](const std::optional<std::wstring>& text) {
        return text ? std::optional(win32::narrow(*text)) : std::nullopt;
    };
    const auto buildText = narrowed(build), servicePackText = narrowed(servicePack);
    return KernelIdentity{
        "Windows",
        computerName(ComputerNameDnsHostname),
        windowsPlatformVersion(version.dwMajorVersion, version.dwMinorVersion, version.dwBuildNumber, ubr),
        product ? windowsPlatformName(
                      win32::narrow(*product), buildText ? std::optional<std::string_view>(*buildText) : std::nullopt,
                      servicePackText ? std::optional<std::string_view>(*servicePackText) : std::nullopt)
                : std::string(),
        architecture(),
        computerName(ComputerNameDnsDomain)};
}

} // namespace sysinfo
