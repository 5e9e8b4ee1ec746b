#pragma once
// The user and password of an "Authorization: Basic ..." value (RFC 7617), read as Go's
// Request.BasicAuth reads it, so that the exporters and Velkaro admit the same requests.
#include <optional>
#include <string>
#include <string_view>

namespace access_control {

struct Credentials {
    std::string user;
    std::string password;
};

// "Basic " (any case, one blank), then standard base64 with its padding, holding "user:password"
// split at the first colon. None for anything else.
std::optional<Credentials> parseBasicCredentials(std::string_view authorization);

} // namespace access_control
