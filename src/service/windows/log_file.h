#pragma once
// The service's log. A service has no console, so standard error becomes a pipe, and a thread of
// ours copies what comes through it to %ProgramData%\Velkaro\velkaro.log, turning the file over to
// velkaro.log.1 at a size cap. Every log line of the process, the HTTP server's included, reaches
// the file in its usual form without the log itself knowing.
//
// A file rather than the event log: the lines keep the form that scrapers of the console match,
// `type` or any editor reads them, and the event log would need a message resource for each text.
#include "win32/handles.h"

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace service {

// %ProgramData%\Velkaro
std::expected<std::wstring, std::string> logFolder();

class LogFile {
public:
    // Opens the file (creating the folder) and points standard error at the pipe.
    static std::expected<std::unique_ptr<LogFile>, std::string> open();
    // Returns once everything written to standard error so far is in the file.
    void flush();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    // Never destroyed while the process runs: other threads may log until it ends.
    ~LogFile() = default;

private:
    LogFile() = default;
    void copy();
    bool reopen();

    std::wstring path_;
    win32::Handle file_;
    win32::Handle readEnd_;
    win32::Handle writeEnd_;
    std::mutex writing_;
    std::thread copier_;
};

} // namespace service
