#pragma once
// The log folder's owner and rights, set by the install: %ProgramData%\Velkaro, where any user may
// create a folder first.
#include <expected>
#include <string>

namespace service {

// NT SERVICE\Velkaro as a SID text, derived from the service's name.
std::expected<std::string, std::string> serviceSid();

// Moves every entry of `folder` that keepsLogEntry does not keep into a new folder beside it
// (movedAsideName), saying so in one line.
std::expected<void, std::string> moveUntrustedEntriesAside(const std::wstring& folder, const std::string& serviceSid);

// Moves aside a folder someone else made (or anything else in its place), creates it with its
// owner and protected rights, or gives those to the one found, after moving aside the entries inside
// that are not to be trusted.
std::expected<void, std::string> prepareLogFolder();

} // namespace service
