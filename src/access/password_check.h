#pragma once
// The check of one password against one bcrypt hash: a maintained library where the system has
// one (libxcrypt on Linux), else this layer's own bcrypt. Blocks for the hash's whole cost (tens
// of milliseconds at cost 10), so it never runs on a thread that serves connections.
#include <string_view>

namespace access_control {

bool passwordMatches(std::string_view password, std::string_view hash);

} // namespace access_control
