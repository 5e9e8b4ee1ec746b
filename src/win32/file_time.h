#pragma once
// Windows' times and durations: 100 ns units in two 32-bit halves.
#include <windows.h>

#include <cstdint>

namespace win32 {

inline std::uint64_t hundredNanoseconds(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

inline double seconds(const FILETIME& time) { return static_cast<double>(hundredNanoseconds(time)) / 1e7; }

} // namespace win32
