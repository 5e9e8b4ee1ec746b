// No bcrypt library can be linked into one static executable for Windows from Debian's packages,
// so this layer's own bcrypt answers (held equal to libxcrypt's by a test on Linux).
#include "password_check.h"

#include "bcrypt_hash.h"

namespace access_control {

bool passwordMatches(std::string_view password, std::string_view hash) {
    const auto setting = parseBcryptSetting(hash);
    if (!setting) return false;
    const auto computed = bcryptHash(password, *setting);
    return computed && sameBcryptDigest(*computed, hash);
}

} // namespace access_control
