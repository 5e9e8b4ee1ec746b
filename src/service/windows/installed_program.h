#pragma once
// The executable the service runs: a copy in %ProgramFiles%\Velkaro, which only administrators may
// change, made from the one that --install-service was started as.
#include <windows.h>

#include <expected>
#include <optional>
#include <string>

namespace service {

// This process's executable, in full.
std::expected<std::wstring, DWORD> executablePath();

// %ProgramFiles%\Velkaro\velkaro.exe
std::expected<std::wstring, std::string> installedProgramPath();

// The line refusing a source the service could not run from (service.h's rule), or nothing.
std::optional<std::string> refuseSource(const std::wstring& source);

// Copies the executable there, making the folder and replacing an older copy; nothing to do (false)
// when the source is that copy already.
std::expected<bool, std::string> copyProgram(const std::wstring& source, const std::wstring& target);

// Removes the copy and its folder, once the stopped service's process has let go of it. A copy
// that is this very process goes at the next restart instead; the line returned says so.
std::string removeProgram(const std::wstring& target);

} // namespace service
