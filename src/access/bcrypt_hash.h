#pragma once
// bcrypt (Provos and Mazières' eksblowfish, OpenBSD's "$2b$" form) for the systems where no
// maintained library can be linked in; libxcrypt answers on Linux, and a test holds the two equal.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace access_control {

// "$2y$10$" and the 22 characters of salt that open every bcrypt hash.
struct BcryptSetting {
    char minor = 'b'; // 'a', 'b' or 'y'
    int cost = 10;    // 4 to 31: 2^cost rounds of the key schedule
    std::array<std::uint8_t, 16> salt{};
};

// The setting of a hash or of a salt string ("$2b$12$" + 22 characters, and optionally the
// 31 characters of the hash after it). None for any other text.
std::optional<BcryptSetting> parseBcryptSetting(std::string_view text);

// Whether the text is a whole bcrypt hash of a kind the file may hold ($2a$, $2b$ or $2y$).
bool isBcryptHash(std::string_view text);

// Whether two whole hashes end in the same digest, every byte compared whatever the first
// difference, so that the time taken tells nothing of where they differ. The salts are not
// compared: a stored salt whose last character has spare bits set still matches, as in Go.
bool sameBcryptDigest(std::string_view computed, std::string_view stored);

// The full hash of the password under the setting: at most its first 72 bytes count, and a
// password holding a NUL byte has none (C's crypt would silently cut it there).
std::optional<std::string> bcryptHash(std::string_view password, const BcryptSetting& setting);

// The initial Blowfish state: the fraction of pi in hexadecimal, 18 words of P then 4 S-boxes of
// 256, computed once at first use.
struct BlowfishPi {
    std::array<std::uint32_t, 18> p;
    std::array<std::array<std::uint32_t, 256>, 4> s;
};
const BlowfishPi& blowfishPi();

} // namespace access_control
