/*
 * Finds, checks, copies and removes the executable the service runs from under Program Files.
 * executablePath gives this process's file and installedProgramPath gives the copy's place.
 * refuseSource gathers the source drive's facts for installSourceRefusal to judge. copyProgram
 * writes the copy unless source and target are already one file, and removeProgram deletes it, or
 * marks it for deletion at restart when it is this very process. Two paths count as one file by
 * volume serial and file index, never by comparing their text.
 */
#include "installed_program.h"

#include "service/service.h"
#include "win32/errors.h"
#include "win32/handles.h"
#include "win32/text.h"

#include <knownfolders.h>
#include <shlobj.h>

namespace service {
namespace {

// Volume and file number: the same file whatever the path's case, short names or links.
std::optional<std::pair<DWORD, ULONGLONG>> fileIdentity(const std::wstring& path) {
    // Access 0 asks only for metadata, and all three share modes let the open succeed on a file
    // others hold open, such as a running executable.
    const win32::Handle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!file || !GetFileInformationByHandle(file.get(), &information)) return std::nullopt;
    // The index halves join into one number: high 0x1 and low 0x2 give 0x100000002.
    return std::pair{information.dwVolumeSerialNumber,
                     (ULONGLONG{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

bool sameFile(const std::wstring& one, const std::wstring& other) {
    const auto first = fileIdentity(one);
    // Checking `first` keeps two unopenable paths from comparing equal as two empty optionals.
    return first && first == fileIdentity(other);
}

// With no backslash, find_last_of gives npos and the whole string comes back; "C:\A\b.exe" gives
// "C:\A".
std::wstring folderOf(const std::wstring& file) { return file.substr(0, file.find_last_of(L'\\')); }

} // namespace

std::expected<std::wstring, DWORD> executablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // A result equal to the buffer size means the name was cut short, so the buffer doubles
        // (260, 520, 1040…) until the result is smaller.
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return std::unexpected(GetLastError());
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::expected<std::wstring, std::string> installedProgramPath() {
    PWSTR data = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &data);
    if (FAILED(result)) return std::unexpected(win32::apiError("SHGetKnownFolderPath", static_cast<DWORD>(result)));
    std::wstring path = std::wstring(data) + L"\\" + win32::widen(programFolderName) + L"\\" +
                        win32::widen(programFileName);
    CoTaskMemFree(data);
    return path;
}

std::optional<std::string> refuseSource(const std::wstring& source) {
    const std::string path = win32::narrow(source);
    const auto letter = driveOfPath(path);
    std::optional<SourceDrive> drive;
    if (letter) {
        const std::wstring device = win32::widen(*letter);
        // GetDriveTypeW wants the root, so "X:" becomes "X:\".
        drive = SourceDrive{GetDriveTypeW((device + L"\\").c_str()) == DRIVE_REMOTE, {}};
        wchar_t target[1024];
        if (QueryDosDeviceW(device.c_str(), target, static_cast<DWORD>(std::size(target))) != 0)
            drive->dosDevice = win32::narrow(target); // the first target, up to its NUL
    }
    return installSourceRefusal(path, drive);
}

std::expected<bool, std::string> copyProgram(const std::wstring& source, const std::wstring& target) {
    // Made with Program Files' own rights: administrators change it, users read and run it.
    if (!CreateDirectoryW(folderOf(target).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return std::unexpected(win32::apiError("CreateDirectoryW", GetLastError()));
    // Returning before CopyFileW avoids copying a file onto itself.
    if (sameFile(source, target)) return false;
    // FALSE lets the copy replace one already there.
    if (!CopyFileW(source.c_str(), target.c_str(), FALSE))
        return std::unexpected(win32::apiError("CopyFileW", GetLastError()));
    return true;
}

std::string removeProgram(const std::wstring& target) {
    const std::wstring folder = folderOf(target);
    if (const auto self = executablePath(); self && sameFile(*self, target)) {
        MoveFileExW(target.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        // The folder is marked as well, after its file, so the restart deletes the file first.
        MoveFileExW(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        return win32::narrow(target) + " is running now; it is removed at the next restart.\n";
    }
    // The service reported STOPPED before its process ended; give that process a few seconds.
    DWORD error = ERROR_SHARING_VIOLATION;
    // Up to 50 attempts with 100 ms pauses between them, about 4.9 seconds in all.
    for (int tries = 0; tries < 50 && error != NO_ERROR; ++tries) {
        if (tries > 0) Sleep(100);
        error = DeleteFileW(target.c_str()) ? NO_ERROR : GetLastError();
        // A target already gone needs no message, so the line is empty.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    }
    if (error != NO_ERROR) return win32::narrow(target) + " could not be removed: " + win32::errorText(error) + "\n";
    RemoveDirectoryW(folder.c_str()); // only when empty: nothing of anyone else's goes with it
    return "Removed " + win32::narrow(target) + ".\n";
}

} // namespace service
