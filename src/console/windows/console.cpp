// Windows console: an interactive console gets UTF-16 through WriteConsoleW, so Chinese text and
// emoji show whatever the code page; a redirected stream gets the UTF-8 bytes unchanged.
#include "console/console.h"
#include "win32/text.h"

#include <windows.h>

#include <string>

namespace console {
namespace {

void writeTo(DWORD stream, std::string_view text) {
    const HANDLE handle = GetStdHandle(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return;
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        const std::wstring wide = win32::widen(text);
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    while (!text.empty()) {
        DWORD written = 0;
        if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) return;
        text.remove_prefix(written);
    }
}

} // namespace

// A write to a closed pipe just fails here; there is no signal to turn off.
void keepServingWhenUnread() {}

// The process heap is one heap already.
void shareOneHeap() {}

void writeStdout(std::string_view text) { writeTo(STD_OUTPUT_HANDLE, text); }
void writeStderr(std::string_view text) { writeTo(STD_ERROR_HANDLE, text); }

std::tm localTime(std::time_t moment) {
    std::tm result{};
    localtime_s(&result, &moment);
    return result;
}

} // namespace console
