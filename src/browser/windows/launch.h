#pragma once
// The steps of the browser launch, apart so that each can be tried on its own.
#include <windows.h>

#include <expected>
#include <optional>
#include <string>

namespace browser {

// The system folder (System32), where the real cmd.exe lives; none when it cannot be read.
std::optional<std::wstring> systemFolder();

// cmd.exe of the system folder. Only without one, the first cmd.exe of the program search path,
// which begins with the executable's own folder and the current one.
std::optional<std::wstring> commandInterpreter(const std::optional<std::wstring>& systemFolder);

// Starts the program and does not wait for it. Its standard streams are the null device and it
// inherits no other handle of this process; the result is its process id, or the OS's text.
std::expected<DWORD, std::string> startDetached(const std::wstring& program, std::wstring commandLine);

// "cmd /c start ADDRESS" through the interpreter found; the error is the launch-failure text.
std::expected<void, std::string> startThrough(const std::optional<std::wstring>& interpreter,
                                              const std::string& address);

} // namespace browser
