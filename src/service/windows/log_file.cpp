#include "log_file.h"

#include "service/service.h"
#include "win32/errors.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <utility>

namespace service {

std::expected<std::wstring, std::string> logFolder() {
    PWSTR data = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &data);
    if (FAILED(result)) return std::unexpected(win32::apiError("SHGetKnownFolderPath", static_cast<DWORD>(result)));
    std::wstring folder = std::wstring(data) + L"\\Velkaro";
    CoTaskMemFree(data);
    return folder;
}

std::expected<LogFile, std::string> LogFile::open() {
    auto folder = logFolder();
    if (!folder) return std::unexpected(folder.error());
    LogFile log;
    log.path_ = *folder + L"\\velkaro.log";
    log.file_ = log.openFile();
    if (!log.file_) return std::unexpected(win32::apiError("CreateFileW", GetLastError()));
    SetStdHandle(STD_ERROR_HANDLE, log.file_.get());
    log.turnOverIfFull(); // a file left full by the run before
    return log;
}

// Appending only, so each write lands whole at the end whichever thread makes it; shared for
// writing, since a service starting again may overlap the end of the one before; shared for
// deleting, so that the open file can be renamed at its turn-over.
win32::Handle LogFile::openFile() const {
    return win32::Handle(CreateFileW(path_.c_str(), FILE_APPEND_DATA,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
}

void LogFile::turnOverIfFull() {
    LARGE_INTEGER size{};
    if (!file_ || !GetFileSizeEx(file_.get(), &size) || !turnOverLog(static_cast<std::uint64_t>(size.QuadPart), 0))
        return;
    previous_ = win32::Handle(); // its last writers finished long ago; velkaro.log.1 may now be replaced
    // The open file moves with its handle; a reader that does not share deletion holds it back until
    // the next turn.
    if (!MoveFileExW(path_.c_str(), (path_ + L".1").c_str(), MOVEFILE_REPLACE_EXISTING)) return;
    win32::Handle fresh = openFile();
    if (!fresh) return; // the lines go on to velkaro.log.1 rather than nowhere
    SetStdHandle(STD_ERROR_HANDLE, fresh.get());
    previous_ = std::exchange(file_, std::move(fresh));
}

void LogFile::flush() const {
    if (file_) FlushFileBuffers(file_.get());
}

} // namespace service
