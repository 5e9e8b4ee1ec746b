#pragma once
// What one web configuration file asks of the server, ready to serve with: the TLS context, the
// headers added to every reply, and the users with their bcrypt hashes.
#include "access/tls_context.h"
#include "access/web_config.h"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace access_control {

class VerifiedCache;

// One file as it was read: its SHA-256, for a look that cannot tell a change by its status.
struct SourceFile {
    std::filesystem::path path;
    std::array<std::uint8_t, 32> content{};
};

struct Passwords {
    std::vector<User> users;
    // A hash no password matches, at the cost most users have (decoy.h): an unknown user is
    // checked against it, so the time of an answer does not tell which users exist.
    std::string decoyHash;
    // Mixed into the cache's digests, new for each server: a digest means nothing elsewhere.
    std::string cacheSalt;
    // Good pairs, each keyed by its user's hash too: kept across reloads, since a pair whose user
    // kept its hash is as good as before, and one whose hash changed is never found again.
    std::shared_ptr<VerifiedCache> verified;
};

struct Protection {
    std::shared_ptr<TlsContext> tls; // none: plain HTTP
    ClientAuth clientAuth = ClientAuth::none; // what the TLS asks of clients' certificates
    std::vector<HeaderLine> headers;
    std::optional<Passwords> passwords; // none: no password asked
    // The files it was made from (the configuration, then those it names): a change to any of
    // them reads the configuration again.
    std::vector<SourceFile> sources;
    // When its reading began, in nanoseconds of the wall clock since 1970: a file whose change
    // time is later may have changed after it was read, and is compared by its content.
    std::int64_t readFrom = 0;
};

// Reads the file and everything it names, each a regular file of at most 1 MiB, none waited
// for. The error is one line: "FILE:LINE: KEY: what is wrong". With `previous`, the protection it
// replaces, the good pairs remembered carry over (they are keyed by each user's hash as well).
std::expected<std::shared_ptr<const Protection>, std::string> loadProtection(const std::filesystem::path& file,
                                                                             const Protection* previous = nullptr);

} // namespace access_control
