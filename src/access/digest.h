#pragma once
// SHA-256, from the system's own library (OpenSSL on Linux, CNG on Windows): the verified-password
// cache keeps digests, never a password.
#include <array>
#include <cstdint>
#include <string_view>

namespace access_control {

using Digest = std::array<std::uint8_t, 32>;

// The digest of the parts, each preceded by its length so that no two lists give the same bytes.
Digest sha256(std::initializer_list<std::string_view> parts);

} // namespace access_control
