// libxcrypt's crypt_rn (Debian's libcrypt), which implements $2a$, $2b$ and $2y$.
#include "password_check.h"

#include "bcrypt_hash.h"

#include <crypt.h>

#include <memory>
#include <string>

namespace access_control {

bool passwordMatches(std::string_view password, std::string_view hash) {
    // C strings end at NUL: such a password would be checked cut short.
    if (password.find('\0') != std::string_view::npos) return false;
    const std::string phrase(password);
    const std::string setting(hash);
    // 32 KiB of scratch: on the heap of the pool thread, not its stack.
    const auto scratch = std::make_unique<crypt_data>();
    const char* computed = crypt_rn(phrase.c_str(), setting.c_str(), scratch.get(), sizeof(crypt_data));
    return computed != nullptr && computed[0] != '*' && sameBcryptDigest(computed, hash);
}

} // namespace access_control
