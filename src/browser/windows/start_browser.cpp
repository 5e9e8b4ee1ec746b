// "cmd /c start ADDRESS": the command interpreter hands the address to the default browser.
// Its standard streams are the null device so it prints nothing on our console; it is never waited for.
#include "browser/browser.h"
#include "browser/command_line.h"

#include <windows.h>

#include <string>
#include <vector>

namespace browser {
namespace {

std::wstring widen(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string lastErrorText() {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        GetLastError(), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    for (DWORD i = 0; i < length && buffer[i] != L'\r' && buffer[i] != L'\n'; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, &buffer[i], 1, nullptr, 0, nullptr, nullptr);
        std::string piece(static_cast<std::size_t>(size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, &buffer[i], 1, piece.data(), size, nullptr, nullptr);
        text += piece;
    }
    if (buffer != nullptr) LocalFree(buffer);
    return text;
}

struct OwnedHandle {
    HANDLE handle;
    ~OwnedHandle() {
        if (handle != INVALID_HANDLE_VALUE && handle != nullptr) CloseHandle(handle);
    }
};

} // namespace

std::string_view announcement() { return "🪟 检测到Windows系统，使用默认浏览器打开..."; }

std::expected<void, std::string> startBrowser(const std::string& address) {
    // Found through the program search path, as a shell would find it.
    wchar_t program[MAX_PATH];
    if (SearchPathW(nullptr, L"cmd", L".exe", MAX_PATH, program, nullptr) == 0)
        return std::unexpected("exec: \"cmd\": executable file not found in %PATH%");

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const OwnedHandle nul{CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inheritable, OPEN_EXISTING, 0, nullptr)};
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul.handle;

    std::wstring commandLine = widen(joinCommandLine({"cmd", "/c", "start", address}));
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(program, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &child))
        return std::unexpected("exec: \"cmd\": " + lastErrorText());
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return {};
}

} // namespace browser
