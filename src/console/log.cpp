#include "console/log.h"

#include "console/console.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace console {

std::string formatLogLine(const std::tm& when, std::string_view message) {
    char stamp[32];
    const int length = std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", when.tm_year + 1900,
                                     when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
    std::string line(stamp, static_cast<std::size_t>(length));
    line += message;
    if (message.empty() || message.back() != '\n') line += '\n';
    return line;
}

void logLine(std::string_view message) {
    // The one lock of the logger: a console write of a whole line is not atomic on every OS.
    static std::mutex writing;
    const auto line =
        formatLogLine(localTime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())), message);
    const std::lock_guard lock(writing);
    writeStderr(line);
}

void logFatal(std::string_view message) {
    logLine(message);
    // Nothing is buffered, so nothing needs a clean-up run; other threads may still be serving.
    std::_Exit(1);
}

} // namespace console
