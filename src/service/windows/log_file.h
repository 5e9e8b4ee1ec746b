#pragma once
// The service's log. A service has no console, so standard error becomes the file
// %ProgramData%\Velkaro\velkaro.log itself: every log line of the process, the HTTP server's
// included, is appended there by the thread that writes it, in its usual form, without the log
// knowing. No pipe and no copying thread: nothing can be left waiting on the other end of one
// when the service stops.
//
// A file rather than the event log: the lines keep the form that scrapers of the console match,
// `type` or any editor reads them, and the event log would need a message resource for each text.
#include "win32/handles.h"

#include <expected>
#include <string>

namespace service {

// %ProgramData%\Velkaro
std::expected<std::wstring, std::string> logFolder();

class LogFile {
public:
    // Opens the file in the folder the install prepared (a missing folder is not made here: only
    // the install gives it its owner and rights) and points standard error at it.
    static std::expected<LogFile, std::string> open();
    // Turns the file over to velkaro.log.1 once it has passed the cap. Called by the service's own
    // thread now and then, never by the writers.
    void turnOverIfFull();
    // Returns once everything written so far is on the disk.
    void flush() const;

    LogFile(LogFile&&) = default;
    LogFile& operator=(LogFile&&) = default;

private:
    LogFile() = default;
    win32::Handle openFile() const;

    std::wstring path_;
    win32::Handle file_;
    // The file before the last turn-over, open one turn longer: a thread that took the standard
    // error handle just before the turn-over writes to it within microseconds, long before it closes.
    win32::Handle previous_;
};

} // namespace service
