#pragma once
// The process's console: unbuffered writes, one call per text, and the local clock.
#include <ctime>
#include <string_view>

namespace console {

// Each call hands the whole text to the OS at once, so texts never split.
void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

// The machine's local calendar time for a moment.
std::tm localTime(std::time_t moment);

} // namespace console
