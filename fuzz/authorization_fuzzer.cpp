// The Authorization header parser on any value: what it reads came from standard base64 after
// "Basic ", and encoding the pair again gives back the same value.
#include "access/basic_credentials.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// A padded base64 encoder, written separately from the parser's decoder so the round trip checks
// one against the other. Each 3-byte group becomes four characters, with '=' for each missing
// byte; for example, "ab" (0x616200) gives "YWI=".
std::string encode(std::string_view bytes) {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 2]);
        text += alphabet[group >> 18];
        text += alphabet[(group >> 12) & 63];
        text += i + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    const auto credentials = access_control::parseBasicCredentials(value);
    if (!credentials) return 0;
    // The parser splits at the first colon, so the user part can never hold one.
    if (credentials->user.find(':') != std::string::npos) std::abort();
    // Joining the pair with a colon and encoding it again must parse back to the same pair,
    // because the only colon the user part can hold is the joining one.
    const auto again = access_control::parseBasicCredentials("Basic " + encode(credentials->user + ":" + credentials->password));
    if (!again || again->user != credentials->user || again->password != credentials->password) std::abort();
    return 0;
}
