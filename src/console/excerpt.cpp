#include "console/excerpt.h"

#include <cstdint>
#include <vector>

namespace console {
namespace {

struct Decoded {
    std::uint32_t code = 0;
    std::size_t length = 1; // bytes taken
    bool valid = false;
};

// One UTF-8 sequence as the standard admits it: no overlong form, no surrogate, nothing past U+10FFFF.
Decoded decode(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(0);
    if (first < 0x80) return {first, 1, true};
    std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC2 ? 2 : 0;
    if (length == 0 || first > 0xF4 || text.size() < length) return {};
    std::uint32_t code = first & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {};
        code = (code << 6) | (byte(i) & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return {};
    return {code, length, true};
}

// Characters a terminal or a log viewer would act on rather than show.
bool unprintable(std::uint32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || (code >= 0x200B && code <= 0x200F) ||
           (code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) || code == 0xFEFF;
}

std::string hex(std::uint32_t value, int digits) {
    constexpr std::string_view numerals = "0123456789ABCDEF";
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = numerals[value & 0xF];
    return text;
}

// The text as printable pieces, one per character or byte, each as it is written.
std::vector<std::string> pieces(std::string_view text, std::size_t enough) {
    std::vector<std::string> out;
    while (!text.empty() && out.size() < enough) {
        const auto one = decode(text);
        if (!one.valid) out.push_back("\\x" + hex(static_cast<unsigned char>(text.front()), 2));
        else if (one.code == '\t') out.push_back("\\t");
        else if (one.code == '\n') out.push_back("\\n");
        else if (one.code == '\r') out.push_back("\\r");
        else if (unprintable(one.code)) out.push_back("\\u{" + hex(one.code, 4) + "}");
        else out.emplace_back(text.substr(0, one.length));
        text.remove_prefix(one.valid ? one.length : 1);
    }
    return out;
}

std::size_t width(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
    std::size_t total = 0;
    for (std::size_t i = from; i < to; ++i) total += parts[i].front() == '\\' ? parts[i].size() : 1;
    return total;
}

} // namespace

std::string shortened(std::string_view text, std::size_t length) {
    // Only the pieces that could be shown are decoded: a text of megabytes costs no more than a short one.
    const auto head = pieces(text, length + 1);
    std::string out;
    if (width(head, 0, head.size()) <= length && head.size() <= length) {
        for (const auto& piece : head) out += piece;
        return out;
    }
    // Its start and its end, the start the longer: a file name's last part and a key's first
    // both say which one it was.
    const std::size_t startWidth = (length - 1) * 2 / 3, endWidth = length - 1 - startWidth;
    std::size_t shown = 0;
    for (const auto& piece : head) {
        const std::size_t w = piece.front() == '\\' ? piece.size() : 1;
        if (shown + w > startWidth) break;
        out += piece;
        shown += w;
    }
    out += "…";
    // The end: back from the last byte to a character's start, at most 4 bytes a character.
    std::size_t begin = text.size() >= endWidth * 8 ? text.size() - endWidth * 8 : 0;
    while (begin > 0 && begin < text.size() && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) ++begin;
    const auto tail = pieces(text.substr(begin), text.size());
    std::size_t first = tail.size(), tailWidth = 0;
    while (first > 0) {
        const auto& piece = tail[first - 1];
        const std::size_t w = piece.front() == '\\' ? piece.size() : 1;
        if (tailWidth + w > endWidth) break;
        tailWidth += w;
        --first;
    }
    for (std::size_t i = first; i < tail.size(); ++i) out += tail[i];
    return out;
}

std::string excerpt(std::string_view text, std::size_t length) { return "'" + shortened(text, length) + "'"; }

} // namespace console
