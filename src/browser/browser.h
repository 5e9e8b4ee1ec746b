#pragma once
// Opening the user's default browser through the OS's own launcher program.
#include <expected>
#include <string>
#include <string_view>

namespace browser {

// The log text announcing which OS's launcher is about to be used.
std::string_view announcement();

// Starts the launcher on the address without waiting for it; the error says why it could not start.
std::expected<void, std::string> startBrowser(const std::string& address);

} // namespace browser
