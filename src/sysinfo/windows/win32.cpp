/*
 * Converts between the UTF-8 text the collectors carry and the UTF-16 text Win32 calls take, and
 * turns Win32 error codes into the system's own message text.
 */
#include "win32.h"

namespace sysinfo::win32 {

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    // Two passes: this call only measures, in UTF-16 units, and the second fills a string of
    // exactly that size, with no terminator; narrow does the same in bytes.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

std::string errorText(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // With no system message the code is shown bare, e.g. "Winapi error #5".
    if (length == 0 || buffer == nullptr) return "Winapi error #" + std::to_string(code);
    std::wstring_view text(buffer, length);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.remove_suffix(1);
    std::string message = narrow(text);
    // Freed only after narrow has copied the message, since text still points into this buffer.
    LocalFree(buffer);
    return message;
}

std::string apiError(std::string_view api, DWORD code) { return std::string(api) + ": " + errorText(code); }

} // namespace sysinfo::win32
