#pragma once
// Go-style %q, which the error texts of both OSes' host facts quote a bad value with.
#include <string>
#include <string_view>

namespace sysinfo {

// The text in double quotes, with backslash escapes for odd bytes.
std::string quoteText(std::string_view text);

} // namespace sysinfo
