/*
 * Splits a PEM text into labelled blocks of decoded DER. readPemBlocks walks the text line by line
 * and uses labelAfter to spot BEGIN and END marker lines; the body between a matched pair goes to
 * decodeBase64. Text outside blocks is passed over. The first fault ends the whole read with a
 * one-line reason that quotes the label through console::excerpt.
 */
#include "pem_blocks.h"

#include "console/excerpt.h"

#include <array>
#include <optional>

namespace access_control {
namespace {

constexpr std::string_view beginMark = "-----BEGIN ";
constexpr std::string_view endMark = "-----END ";
constexpr std::string_view dashes = "-----";

// The label of a marker line, or nothing when the line is not one.
std::optional<std::string_view> labelAfter(std::string_view line, std::string_view mark) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    // Trailing CR, spaces and tabs go first, so CRLF files match. The size check keeps the substr
    // below from underflowing. An empty label, "-----BEGIN -----", is accepted.
    if (!line.starts_with(mark) || !line.ends_with(dashes) || line.size() < mark.size() + dashes.size()) return std::nullopt;
    return line.substr(mark.size(), line.size() - mark.size() - dashes.size());
}

// Built at compile time: each byte of the standard alphabet maps to its 6-bit value, every other
// byte to -1. '=' and whitespace are handled before the lookup.
constexpr std::array<std::int8_t, 256> base64Values = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}();

// Base64 with line breaks and padding; whitespace anywhere is skipped.
std::expected<SecretBytes, std::string> decodeBase64(std::string_view body) {
    // Room for three bytes per four characters of the whole body, whitespace included, plus three
    // for a final short group: a 64-character body gets 51.
    SecretBytes bytes(body.size() / 4 * 3 + 3);
    std::uint32_t group = 0;
    int held = 0;
    int padding = 0;
    for (const char c : body) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        // Padding is only counted here. Any alphabet character after it refuses the body through
        // the check below.
        if (c == '=') {
            ++padding;
            continue;
        }
        const auto value = base64Values[static_cast<unsigned char>(c)];
        if (value < 0 || padding > 0) return std::unexpected("invalid base64");
        // Four 6-bit values fill 24 bits, which are written out as three bytes, highest first.
        group = group << 6 | static_cast<std::uint32_t>(value);
        if (++held == 4) {
            bytes.push(static_cast<std::uint8_t>(group >> 16));
            bytes.push(static_cast<std::uint8_t>(group >> 8));
            bytes.push(static_cast<std::uint8_t>(group));
            group = 0;
            held = 0;
        }
    }
    // Refused endings: one leftover character (only 6 bits), padding with no short group, or a
    // short group whose padding does not bring it to four. "QUI=" gives held 3 plus padding 1 and
    // passes; "QQ" without "==" fails.
    if (held == 1 || (held == 0 && padding > 0) || (held > 0 && held + padding != 4))
        return std::unexpected("invalid base64");
    // Leftover bits sit at the bottom of group. Two characters hold 12 bits, giving one byte after
    // a shift of 4. Three hold 18 bits, giving bytes after shifts of 10 and 2. "QQ==" gives group
    // 16<<6|16 = 1040, and 1040>>4 = 65.
    if (held >= 2) bytes.push(static_cast<std::uint8_t>(group >> (held == 2 ? 4 : 10)));
    if (held == 3) bytes.push(static_cast<std::uint8_t>(group >> 2));
    group = 0;
    // A body of whitespace alone decodes to nothing and is refused.
    if (bytes.size() == 0) return std::unexpected("empty PEM block");
    return bytes;
}

} // namespace

// While no block is open, every line that is not a BEGIN marker is passed over. Once a block is
// open, only positions are kept. The body is decoded when the matching END line arrives, from the
// line after BEGIN up to the start of the END line.
std::expected<std::vector<PemBlock>, std::string> readPemBlocks(std::string_view text) {
    std::vector<PemBlock> blocks;
    std::optional<std::string_view> open; // the label of the block being read
    std::size_t bodyStart = 0;
    for (std::size_t start = 0; start < text.size();) {
        // A last line with no newline ends at the text's end; start then passes text.size() and
        // the loop stops.
        const auto end = std::min(text.find('\n', start), text.size());
        const auto line = text.substr(start, end - start);
        const auto lineStart = start;
        start = end + 1;
        if (!open) {
            if (const auto label = labelAfter(line, beginMark)) {
                open = label;
                bodyStart = start;
            }
            continue;
        }
        // Any colon in a body line is taken for a header line, as an encrypted legacy key's
        // Proc-Type and DEK-Info lines are.
        if (line.find(':') != std::string_view::npos)
            return std::unexpected("encrypted PEM block " + console::excerpt(*open) + " (give the key unencrypted)");
        const auto label = labelAfter(line, endMark);
        if (!label) {
            // A second BEGIN inside an open block means the open one was never closed.
            if (line.starts_with(beginMark)) return std::unexpected("PEM block " + console::excerpt(*open) + " has no END line");
            continue;
        }
        if (*label != *open)
            return std::unexpected("PEM block " + console::excerpt(*open) + " ends as " + console::excerpt(*label));
        auto der = decodeBase64(text.substr(bodyStart, lineStart - bodyStart));
        if (!der) return std::unexpected(der.error() + " in PEM block " + console::excerpt(*open));
        blocks.push_back({std::string(*open), std::move(*der)});
        open.reset();
    }
    // The text ended inside a block.
    if (open) return std::unexpected("PEM block " + console::excerpt(*open) + " has no END line");
    return blocks;
}

} // namespace access_control
