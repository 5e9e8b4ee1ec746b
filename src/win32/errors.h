#pragma once
// Error texts that carry the API's name, in the OS's own words.
#include <windows.h>

#include <string>
#include <string_view>

namespace win32 {

// The OS's own text for an error code, without its trailing line break.
std::string errorText(DWORD code);

// "GetIfEntry2: The parameter is incorrect."
std::string apiError(std::string_view api, DWORD code);

} // namespace win32
