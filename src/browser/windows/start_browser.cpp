// "cmd /c start ADDRESS": the command interpreter hands the address to the default browser.
// Its standard streams are the null device so it prints nothing on our console; it is never waited for.
#include "browser/browser.h"
#include "browser/command_line.h"
#include "win32/errors.h"
#include "win32/handles.h"
#include "win32/text.h"

#include <windows.h>

#include <string>
#include <vector>

namespace browser {

// Verbatim: users and log scrapers match this text byte for byte.
std::string_view announcement() { return "🪟 检测到Windows系统，使用默认浏览器打开..."; }

std::expected<void, std::string> startBrowser(const std::string& address) {
    // Found through the program search path, as a shell would find it.
    wchar_t program[MAX_PATH];
    if (SearchPathW(nullptr, L"cmd", L".exe", MAX_PATH, program, nullptr) == 0)
        return std::unexpected("exec: \"cmd\": executable file not found in %PATH%");

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const win32::Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inheritable, OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul.get();

    std::wstring commandLine = win32::widen(joinCommandLine({"cmd", "/c", "start", address}));
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(program, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &child))
        return std::unexpected("exec: \"cmd\": " + win32::errorText(GetLastError()));
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return {};
}

} // namespace browser
