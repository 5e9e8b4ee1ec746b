/*
 * Turns a Win32 error code into the system's own message, converted to UTF-8 and stripped of
 * trailing line breaks and blanks. apiError puts the API's name and a colon in front of that text.
 */
#include "win32/errors.h"

#include "win32/text.h"

namespace win32 {

std::string errorText(DWORD code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text itself and writes its address into
    // buffer; LocalFree returns it below.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // A code the system has no text for still yields a message, carrying the number.
    if (length == 0 || buffer == nullptr) return "Winapi error #" + std::to_string(code);
    std::wstring_view text(buffer, length);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.remove_suffix(1);
    std::string message = narrow(text);
    LocalFree(buffer);
    return message;
}

std::string apiError(std::string_view api, DWORD code) { return std::string(api) + ": " + errorText(code); }

} // namespace win32
