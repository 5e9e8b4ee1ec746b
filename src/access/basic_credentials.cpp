/*
 * Parses an HTTP Basic Authorization value in three steps: a case-insensitive "Basic " prefix,
 * then strict padded base64, then a split at the first colon into user and password. The decoding
 * runs on a table built at compile time that maps each alphabet character to its 6-bit value and
 * every other byte to -1. Every failed step returns nullopt, so a caller cannot tell which step
 * refused.
 */
#include "access/basic_credentials.h"

#include <array>

namespace access_control {
namespace {

// Kept lowercase because the input is lowered byte by byte before comparing, so "BASIC " and
// "basic " both match; exactly one space must follow the scheme.
constexpr std::string_view scheme = "basic ";

constexpr std::array<std::int8_t, 256> decodingTable() {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // A character's position in the alphabet is its 6-bit value.
    for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}
constexpr auto decoding = decodingTable();

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Standard base64 with padding: whole groups of four, '=' only at the end. Go's decoder also
// skips line breaks, which a header value cannot hold.
std::optional<std::string> decodeBase64(std::string_view text) {
    // Only whole groups of four are taken.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const auto group = text.substr(i, 4);
        int padding = 0;
        // Padding is read only in the last group; an '=' anywhere else maps to -1 and refuses. For
        // example, "YQ==" has padding 2 and yields the single byte 'a'.
        if (last && group[3] == '=') padding = group[2] == '=' ? 2 : 1;
        std::uint32_t bits = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            int value = 0;
            // Padded positions add zero bits, so the output byte count drops by one per '='.
            if (j < 4 - static_cast<std::size_t>(padding)) {
                value = decoding[static_cast<unsigned char>(group[j])];
                if (value < 0) return std::nullopt;
            }
            bits = (bits << 6) | static_cast<std::uint32_t>(value);
        }
        out += static_cast<char>(bits >> 16);
        if (padding < 2) out += static_cast<char>((bits >> 8) & 0xFF);
        if (padding < 1) out += static_cast<char>(bits & 0xFF);
    }
    return out;
}

} // namespace

std::optional<Credentials> parseBasicCredentials(std::string_view authorization) {
    if (authorization.size() < scheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (lower(authorization[i]) != scheme[i]) return std::nullopt;
    // An empty remainder decodes to an empty string, which has no colon and so is refused below.
    const auto decoded = decodeBase64(authorization.substr(scheme.size()));
    if (!decoded) return std::nullopt;
    // The split is at the first colon, so the password may hold colons but the user cannot.
    const auto colon = decoded->find(':');
    if (colon == std::string::npos) return std::nullopt;
    return Credentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

} // namespace access_control
