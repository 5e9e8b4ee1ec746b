#include "log_file.h"

#include "service/service.h"
#include "win32/errors.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace service {

std::expected<std::wstring, std::string> logFolder() {
    PWSTR data = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &data);
    if (FAILED(result)) return std::unexpected(win32::apiError("SHGetKnownFolderPath", static_cast<DWORD>(result)));
    std::wstring folder = std::wstring(data) + L"\\Velkaro";
    CoTaskMemFree(data);
    return folder;
}

// Shared for writing: a service starting again may overlap the end of the one before; each write
// appends whole.
std::expected<std::unique_ptr<LogFile>, std::string> LogFile::open() {
    auto folder = logFolder();
    if (!folder) return std::unexpected(folder.error());
    // Install creates it with the service account's rights; a missing one is made with the defaults.
    if (!CreateDirectoryW(folder->c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return std::unexpected(win32::apiError("CreateDirectoryW", GetLastError()));
    std::unique_ptr<LogFile> log(new LogFile);
    log->path_ = *folder + L"\\velkaro.log";
    if (!log->reopen()) return std::unexpected(win32::apiError("CreateFileW", GetLastError()));
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, nullptr, 0)) return std::unexpected(win32::apiError("CreatePipe", GetLastError()));
    log->readEnd_ = win32::Handle(read);
    log->writeEnd_ = win32::Handle(write);
    SetStdHandle(STD_ERROR_HANDLE, write);
    log->copier_ = std::thread([raw = log.get()] { raw->copy(); });
    log->copier_.detach(); // it copies until the process ends
    return log;
}

bool LogFile::reopen() {
    file_ = win32::Handle(CreateFileW(path_.c_str(), FILE_APPEND_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(file_);
}

void LogFile::copy() {
    char chunk[4096];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(readEnd_.get(), chunk, sizeof chunk, &read, nullptr) || read == 0) return;
        const std::lock_guard lock(writing_);
        LARGE_INTEGER size{};
        if (file_ && GetFileSizeEx(file_.get(), &size) &&
            turnOverLog(static_cast<std::uint64_t>(size.QuadPart), read)) {
            file_ = win32::Handle();
            MoveFileExW(path_.c_str(), (path_ + L".1").c_str(), MOVEFILE_REPLACE_EXISTING);
            reopen();
        }
        DWORD written = 0;
        if (file_) WriteFile(file_.get(), chunk, read, &written, nullptr);
    }
}

void LogFile::flush() {
    // Bounded: a pipe that never empties must not hold up the service's stop.
    for (int i = 0; i < 200; ++i) {
        DWORD waiting = 0;
        if (!PeekNamedPipe(readEnd_.get(), nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0) break;
        Sleep(10);
    }
    const std::lock_guard lock(writing_); // the last chunk read is written
    if (file_) FlushFileBuffers(file_.get());
}

} // namespace service
