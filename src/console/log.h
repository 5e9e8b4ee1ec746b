#pragma once
// The process-wide log: "YYYY/MM/DD hh:mm:ss message" lines on standard error.
#include <ctime>
#include <string>
#include <string_view>

namespace console {

// The line as written: date, time, message, and a line feed unless the message ends in one.
std::string formatLogLine(const std::tm& when, std::string_view message);

// Writes one line; lines from concurrent tasks never mix.
void logLine(std::string_view message);

// Writes one line and ends the process with status 1.
[[noreturn]] void logFatal(std::string_view message);

} // namespace console
