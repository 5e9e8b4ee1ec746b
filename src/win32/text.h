#pragma once
// UTF-8 inside the program, UTF-16 at the Windows API.
#include <string>
#include <string_view>

namespace win32 {

std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

} // namespace win32
