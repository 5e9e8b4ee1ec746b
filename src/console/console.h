#pragma once
// The process's console: unbuffered writes, one call per text, and the local clock.
#include <ctime>
#include <string_view>

namespace console {

// Once at start: when nobody reads the console any more (`velkaro | head -1`, a closed terminal),
// writes to it fail quietly and the process keeps serving.
void keepServingWhenUnread();

// Once at start, before any thread: every thread allocates from one heap. Per-thread heaps (glibc's
// arenas) each keep their own freed memory, and many open dashboards grew the resident memory
// that way (docs/architecture.md); small blocks stay cached per thread either way.
void shareOneHeap();

// Each call hands the whole text to the OS at once, so texts never split.
void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

// The machine's local calendar time for a moment.
std::tm localTime(std::time_t moment);

} // namespace console
