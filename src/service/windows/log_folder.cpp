/*
 * Prepares the log folder under ProgramData so that only the install and the service's own account
 * control it. prepareLogFolder derives the service SID from a SHA-1 of the upper-cased name and
 * builds the descriptor from logFolderSecurity's text. It then lets logFolderStep choose, from
 * what findFolder sees, between moving the path aside and creating it, creating it, or securing
 * the folder found. Securing closes the folder's own rights before sweeping out entries
 * keepsLogEntry rejects, and a last SetNamedSecurityInfoW passes the inheritable rights to what
 * remains.
 */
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

// Owns a CNG algorithm provider and closes it once on destruction; copying is deleted so two
// owners never close one handle, and put() lets the open call fill it.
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
    // A status of -1 prints as "0xFFFFFFFF", giving e.g. "BCryptHash: status 0xFFFFFFFF".
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(status));
    return std::string(api) + ": status " + hex;
}

// What is at the path now: nothing, or its owner and whether it is a plain folder.
std::expected<std::optional<FoundFolder>, std::string> findFolder(const std::wstring& folder) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        // Only a missing path means nothing is there; any other failure, such as refused access,
        // stops the install.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
        return std::unexpected(win32::apiError("GetFileAttributesW", error));
    }
    // A junction or symbolic link is not a plain folder even when it points to one, since it would
    // lead the rights and moves elsewhere.
    const bool plainFolder =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (!plainFolder) return FoundFolder{{}, false};
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    // The owner pointer lies inside the returned descriptor, so the descriptor has to stay alive
    // until the SID is converted below.
    const DWORD error = GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                              nullptr, nullptr, nullptr, &raw);
    if (error != ERROR_SUCCESS) return std::unexpected(win32::apiError("GetNamedSecurityInfoW", error));
    const win32::LocalMemory<void> descriptor(raw);
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(owner, &text)) return std::unexpected(win32::apiError("ConvertSidToStringSidW", GetLastError()));
    const win32::LocalMemory<wchar_t> ownerText(text);
    return FoundFolder{win32::narrow(ownerText.get()), true};
}

std::tm localNow() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    std::tm when{};
    when.tm_year = now.wYear - 1900;
    // SYSTEMTIME counts months from 1 and std::tm from 0, so wMonth 1 becomes tm_mon 0; weekday,
    // day of year and daylight flag stay 0.
    when.tm_mon = now.wMonth - 1;
    when.tm_mday = now.wDay;
    when.tm_hour = now.wHour;
    when.tm_min = now.wMinute;
    when.tm_sec = now.wSecond;
    return when;
}

std::expected<void, std::string> moveAside(const std::wstring& folder) {
    const auto aside = win32::widen(movedAsideName(win32::narrow(folder), localNow()));
    // Flag 0 forbids replacing, so the move fails rather than overwrite something already under
    // the aside name.
    if (!MoveFileExW(folder.c_str(), aside.c_str(), 0)) return std::unexpected(win32::apiError("MoveFileExW", GetLastError()));
    console::writeStdout("The folder " + win32::narrow(folder) + " was made by someone else; it is now " +
                         win32::narrow(aside) + ".\n");
    return {};
}

using FindHandle = win32::Owned<HANDLE, &FindClose>;

// What an entry of the folder is, read without following it; an owner that cannot be read stays
// empty, which no rule trusts.
FoundEntry entryAt(const std::wstring& path, DWORD attributes) {
    FoundEntry entry;
    entry.folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.reparsePoint = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target, and
    // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder at all.
    const win32::Handle file(CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    // An entry that cannot be opened keeps its zero link count and empty owner.
    if (!file || !GetFileInformationByHandle(file.get(), &information)) return entry;
    // The number of names the file has, for keepsLogEntry to weigh.
    entry.links = information.nNumberOfLinks;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    // Reading the owner through the handle describes the very object opened, not whatever the path
    // names a moment later.
    if (GetSecurityInfo(file.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &raw) != ERROR_SUCCESS)
        return entry;
    const win32::LocalMemory<void> descriptor(raw);
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(owner, &text)) return entry;
    const win32::LocalMemory<wchar_t> ownerText(text);
    entry.ownerSid = win32::narrow(ownerText.get());
    return entry;
}

// The descriptor's owner and rights on the folder itself: SetFileSecurityW, unlike
// SetNamedSecurityInfoW, passes nothing on to what is inside, and from then on no one else can
// add an entry.
std::expected<void, std::string> closeFolder(const std::wstring& folder, PSECURITY_DESCRIPTOR descriptor) {
    // The descriptor itself says its rights are protected from inheritance ("D:P").
    if (!SetFileSecurityW(folder.c_str(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor))
        return std::unexpected(win32::apiError("SetFileSecurityW", GetLastError()));
    return {};
}

} // namespace

std::expected<void, std::string> moveUntrustedEntriesAside(const std::wstring& folder, const std::string& serviceSid) {
    std::vector<std::wstring> untrusted;
    WIN32_FIND_DATAW found{};
    // FindExInfoBasic skips the short names, which are not used here.
    const FindHandle search(
        FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
    if (!search) return std::unexpected(win32::apiError("FindFirstFileExW", GetLastError()));
    do {
        const std::wstring entry = found.cFileName;
        if (entry == L"." || entry == L"..") continue;
        // Names are only collected during the search and moved after it ends, so the moves never
        // disturb the enumeration.
        if (!keepsLogEntry(entryAt(folder + L"\\" + entry, found.dwFileAttributes), serviceSid)) untrusted.push_back(entry);
    } while (FindNextFileW(search.get(), &found));
    // The loop ends on FindNextFileW's first failure; only ERROR_NO_MORE_FILES means the listing
    // is complete.
    if (const DWORD error = GetLastError(); error != ERROR_NO_MORE_FILES)
        return std::unexpected(win32::apiError("FindNextFileW", error));
    // With nothing to move, no aside folder is made and no line is written.
    if (untrusted.empty()) return {};
    const auto aside = win32::widen(movedAsideName(win32::narrow(folder), localNow()));
    // Made here, never one found: a junction made beforehand under that name would lead the moves
    // elsewhere.
    if (!CreateDirectoryW(aside.c_str(), nullptr)) return std::unexpected(win32::apiError("CreateDirectoryW", GetLastError()));
    // The first failed move stops the sweep; entries already moved stay in the aside folder.
    for (const auto& entry : untrusted)
        if (!MoveFileExW((folder + L"\\" + entry).c_str(), (aside + L"\\" + entry).c_str(), 0))
            return std::unexpected(win32::apiError("MoveFileExW", GetLastError()));
    console::writeStdout(std::to_string(untrusted.size()) + " entries of " + win32::narrow(folder) +
                         " were made by someone else (or lead elsewhere); they are now in " + win32::narrow(aside) + ".\n");
    return {};
}

std::expected<std::string, std::string> serviceSid() {
    std::wstring upper = win32::widen(name);
    // The name is upper-cased in place before hashing, so the derivation does not depend on the
    // name's case.
    CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    AlgorithmHandle sha1;
    // A negative NTSTATUS is a failure; zero and positive values are success.
    NTSTATUS status = BCryptOpenAlgorithmProvider(sha1.put(), BCRYPT_SHA1_ALGORITHM, nullptr, 0);
    if (status < 0) return std::unexpected(statusText("BCryptOpenAlgorithmProvider", status));
    // SHA-1 gives 20 bytes.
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
    // Both the path and the SID are settled before anything at the path is touched.
    if (!sid) return std::unexpected(sid.error());
    PSECURITY_DESCRIPTOR raw = nullptr;
    // The descriptor comes from the SDDL text and is freed by the LocalMemory wrapper below.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(win32::widen(logFolderSecurity(*sid)).c_str(),
                                                              SDDL_REVISION_1, &raw, nullptr))
        return std::unexpected(win32::apiError("ConvertStringSecurityDescriptorToSecurityDescriptorW", GetLastError()));
    const win32::LocalMemory<void> descriptor(raw);

    const auto found = findFolder(*folder);
    if (!found) return std::unexpected(found.error());
    const auto step = logFolderStep(*found);
    if (step == LogFolderStep::moveAsideAndCreate)
        if (auto moved = moveAside(*folder); !moved) return moved;
    if (step == LogFolderStep::secure) {
        // Closed first, so that no entry can be added between the look and the rights passed on.
        if (auto closed = closeFolder(*folder, descriptor.get()); !closed) return closed;
        if (auto moved = moveUntrustedEntriesAside(*folder, *sid); !moved) return moved;
    } else {
        // Made with its rights at once: no moment in which another user could create a file in it.
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
        // If something has taken the path since the look, CreateDirectoryW fails and the install
        // stops instead of using it.
        if (!CreateDirectoryW(folder->c_str(), &attributes))
            return std::unexpected(win32::apiError("CreateDirectoryW", GetLastError()));
    }
    // Set on a folder kept, and again on a new one: this call also gives the files already inside
    // (only trusted plain files by now) the folder's inheritable rights.
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    // Owner and DACL point into the descriptor, which stays alive until SetNamedSecurityInfoW has
    // used them.
    GetSecurityDescriptorOwner(descriptor.get(), &owner, &defaulted);
    GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted);
    // PROTECTED_DACL_SECURITY_INFORMATION keeps ProgramData's inheritable rights from flowing into
    // the folder.
    const DWORD error = SetNamedSecurityInfoW(folder->data(), SE_FILE_OBJECT,
                                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                                  PROTECTED_DACL_SECURITY_INFORMATION,
                                              owner, nullptr, dacl, nullptr);
    if (error != ERROR_SUCCESS) return std::unexpected(win32::apiError("SetNamedSecurityInfoW", error));
    return {};
}

} // namespace service
