#include "log_folder.h"

#include "console/console.h"
#include "log_file.h"
#include "service/service.h"
#include "win32/errors.h"
#include "win32/handles.h"
#include "win32/text.h"

#include <windows.h>

#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

namespace service {
namespace {

class AlgorithmHandle {
public:
    AlgorithmHandle() = default;
    AlgorithmHandle(const AlgorithmHandle&) = delete;
    AlgorithmHandle& operator=(const AlgorithmHandle&) = delete;
    ~AlgorithmHandle() {
        if (handle_ != nullptr) BCryptCloseAlgorithmProvider(handle_, 0);
    }
    BCRYPT_ALG_HANDLE* put() { return &handle_; }
    BCRYPT_ALG_HANDLE get() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

std::string statusText(std::string_view api, NTSTATUS status) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(status));
    return std::string(api) + ": status " + hex;
}

// What is at the path now: nothing, or its owner and whether it is a plain folder.
std::expected<std::optional<FoundFolder>, std::string> findFolder(const std::wstring& folder) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
        return std::unexpected(win32::apiError("GetFileAttributesW", error));
    }
    const bool plainFolder =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (!plainFolder) return FoundFolder{{}, false};
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    const DWORD error = GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                              nullptr, nullptr, nullptr, &raw);
    if (error != ERROR_SUCCESS) return std::unexpected(win32::apiError("GetNamedSecurityInfoW", error));
    const win32::LocalMemory<void> descriptor(raw);
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(owner, &text)) return std::unexpected(win32::apiError("ConvertSidToStringSidW", GetLastError()));
    const win32::LocalMemory<wchar_t> ownerText(text);
    return FoundFolder{win32::narrow(ownerText.get()), true};
}

std::expected<void, std::string> moveAside(const std::wstring& folder) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    std::tm when{};
    when.tm_year = now.wYear - 1900;
    when.tm_mon = now.wMonth - 1;
    when.tm_mday = now.wDay;
    when.tm_hour = now.wHour;
    when.tm_min = now.wMinute;
    when.tm_sec = now.wSecond;
    const auto aside = win32::widen(movedAsideName(win32::narrow(folder), when));
    if (!MoveFileExW(folder.c_str(), aside.c_str(), 0)) return std::unexpected(win32::apiError("MoveFileExW", GetLastError()));
    console::writeStdout("The folder " + win32::narrow(folder) + " was made by someone else; it is now " +
                         win32::narrow(aside) + ".\n");
    return {};
}

} // namespace

std::expected<std::string, std::string> serviceSid() {
    std::wstring upper = win32::widen(name);
    CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    AlgorithmHandle sha1;
    NTSTATUS status = BCryptOpenAlgorithmProvider(sha1.put(), BCRYPT_SHA1_ALGORITHM, nullptr, 0);
    if (status < 0) return std::unexpected(statusText("BCryptOpenAlgorithmProvider", status));
    std::array<std::uint8_t, 20> digest{};
    // wchar_t is UTF-16LE on Windows: its bytes are the name's as the derivation wants them.
    status = BCryptHash(sha1.get(), nullptr, 0, reinterpret_cast<PUCHAR>(upper.data()),
                        static_cast<ULONG>(upper.size() * sizeof(wchar_t)), digest.data(),
                        static_cast<ULONG>(digest.size()));
    if (status < 0) return std::unexpected(statusText("BCryptHash", status));
    return serviceSidFromDigest(digest);
}

std::expected<void, std::string> prepareLogFolder() {
    auto folder = logFolder();
    if (!folder) return std::unexpected(folder.error());
    const auto sid = serviceSid();
    if (!sid) return std::unexpected(sid.error());
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(win32::widen(logFolderSecurity(*sid)).c_str(),
                                                              SDDL_REVISION_1, &raw, nullptr))
        return std::unexpected(win32::apiError("ConvertStringSecurityDescriptorToSecurityDescriptorW", GetLastError()));
    const win32::LocalMemory<void> descriptor(raw);

    const auto found = findFolder(*folder);
    if (!found) return std::unexpected(found.error());
    const auto step = logFolderStep(*found);
    if (step == LogFolderStep::moveAsideAndCreate)
        if (auto moved = moveAside(*folder); !moved) return moved;
    if (step != LogFolderStep::secure) {
        // Made with its rights at once: no moment in which another user could create a file in it.
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
        if (!CreateDirectoryW(folder->c_str(), &attributes))
            return std::unexpected(win32::apiError("CreateDirectoryW", GetLastError()));
    }
    // Set on a folder kept, and again on a new one: this call also gives the files already inside
    // the folder's inheritable rights.
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    GetSecurityDescriptorOwner(descriptor.get(), &owner, &defaulted);
    GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted);
    const DWORD error = SetNamedSecurityInfoW(folder->data(), SE_FILE_OBJECT,
                                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                                  PROTECTED_DACL_SECURITY_INFORMATION,
                                              owner, nullptr, dacl, nullptr);
    if (error != ERROR_SUCCESS) return std::unexpected(win32::apiError("SetNamedSecurityInfoW", error));
    return {};
}

} // namespace service
