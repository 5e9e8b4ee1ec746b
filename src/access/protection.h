#pragma once
// What one web configuration file asks of the server, ready to serve with: the TLS context, the
// headers added to every reply, and the users with their bcrypt hashes.
#include "access/tls_context.h"
#include "access/web_config.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace access_control {

class VerifiedCache;

struct Passwords {
    std::vector<User> users;
    // A hash no password matches, at the cost most users have (decoy.h): an unknown user is
    // checked against it, so the time of an answer does not tell which users exist.
    std::string decoyHash;
    // Mixed into the cache's digests, new for each file read: a digest means nothing elsewhere.
    std::string cacheSalt;
    std::shared_ptr<VerifiedCache> verified; // good pairs, for as long as this file is in force
};

struct Protection {
    std::shared_ptr<TlsContext> tls; // none: plain HTTP
    std::vector<HeaderLine> headers;
    std::optional<Passwords> passwords; // none: no password asked
    // The files it was made from (the configuration, then those it names): a change to any of
    // them reads the configuration again.
    std::vector<std::filesystem::path> sources;
};

// Reads the file and everything it names. The error is one line: "FILE:LINE: KEY: what is wrong".
std::expected<std::shared_ptr<const Protection>, std::string> loadProtection(const std::filesystem::path& file);

} // namespace access_control
