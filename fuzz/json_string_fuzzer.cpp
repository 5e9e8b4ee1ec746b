// The JSON string writer: its output reads back to the input, each invalid UTF-8 byte as U+FFFD.
#include "snapshot/json_writer.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A strict reader of the writer's output; aborts on anything that is not a JSON string.
std::string decode(std::string_view json) {
    // The output must be exactly one quoted string; the quotes are dropped before its contents are
    // read.
    if (json.size() < 2 || json.front() != '"' || json.back() != '"') std::abort();
    json = json.substr(1, json.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const auto c = static_cast<unsigned char>(json[i]);
        // JSON forbids raw control bytes and unescaped quotes inside a string.
        if (c < 0x20 || c == '"') std::abort();
        if (c != '\\') {
            out += json[i];
            continue;
        }
        // A backslash at the very end has nothing left to escape.
        if (++i >= json.size()) std::abort();
        switch (json[i]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            // Four characters must follow the 'u'; they are read as hex, and i then skips past
            // them.
            if (i + 4 >= json.size()) std::abort();
            const unsigned code = static_cast<unsigned>(std::stoul(std::string(json.substr(i + 1, 4)), nullptr, 16));
            appendUtf8(out, code);
            i += 4;
            break;
        }
        default: std::abort();
        }
    }
    return out;
}

// The input with every byte that starts no valid UTF-8 sequence replaced by U+FFFD, written
// independently of the writer: decode, then check the code point's range and shortest form.
std::string repaired(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The length comes from the lead byte's high bits: 0xxxxxxx gives 1, 110xxxxx gives 2,
        // 1110xxxx gives 3 and 11110xxx gives 4. A lone continuation byte, or any byte from 0xF8
        // up, gives 0 and is invalid.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        unsigned code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // This refuses overlong forms: C0 80 decodes to 0, which is below 0x80 and so invalid.
        // Surrogates and code points above 0x10FFFF are refused as well.
        const unsigned shortest = length == 2 ? 0x80 : length == 3 ? 0x800 : length == 4 ? 0x10000 : 0;
        valid = valid && code >= shortest && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!valid) {
            out += "\xEF\xBF\xBD";
            // Only the lead byte is replaced, and the bytes after it are examined afresh. So C0 80
            // becomes two U+FFFD, because 0x80 on its own has length 0.
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string json;
    snapshot::json::appendString(json, text);
    for (const char c : {'<', '>', '&'}) {
        if (json.find(c) != std::string::npos) std::abort();
    }
    // Every valid sequence must come back unchanged, and every byte that starts none must come
    // back as one U+FFFD.
    if (decode(json) != repaired(text)) std::abort();
    return 0;
}
