/*
 * Writes JSON strings, integers and floats into a caller's string. The two string writers share
 * one escaping walk that hands out whole characters. They differ only in whether the sink may
 * refuse a piece, which ends the walk.
 */
#include "snapshot/json_writer.h"

#include "utf8.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace snapshot::json {
namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// Hands `sink` the escaped form of each character of `text` in turn, until it answers false;
// false then, true once every character went out. Each piece is one whole character.
template <class Sink>
bool forEachEscaped(std::string_view text, Sink&& sink) {
    char escape[6] = {'\\', 'u', '0', '0', '0', '0'};
    const auto unicodeEscape = [&](unsigned code) {
        for (int k = 0; k < 4; ++k) escape[2 + k] = hexDigits[(code >> (12 - 4 * k)) & 15];
        return std::string_view(escape, 6);
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::string_view piece;
        std::size_t length = 1;
        if (c < 0x80) {
            switch (c) {
            case '"': piece = "\\\""; break;
            case '\\': piece = "\\\\"; break;
            case '\b': piece = "\\b"; break;
            case '\f': piece = "\\f"; break;
            case '\n': piece = "\\n"; break;
            case '\r': piece = "\\r"; break;
            case '\t': piece = "\\t"; break;
            case '<':
            case '>':
            case '&': piece = unicodeEscape(c); break;
            default: piece = c < 0x20 ? unicodeEscape(c) : text.substr(i, 1);
            }
        } else if ((length = utf8::sequenceLength(text, i)) == 0) {
            piece = "\\ufffd";
            length = 1;
        } else {
            // U+2028 and U+2029 end lines in JavaScript source.
            piece = text.substr(i, length);
            // The two line separators share their first two bytes, so the last byte alone picks
            // the code point.
            if (piece == "\xE2\x80\xA8" || piece == "\xE2\x80\xA9") piece = unicodeEscape(piece.back() == '\xA8' ? 0x2028 : 0x2029);
        }
        if (!sink(piece)) return false;
        i += length;
    }
    return true;
}

} // namespace

void appendString(std::string& out, std::string_view text) {
    out += '"';
    forEachEscaped(text, [&](std::string_view piece) {
        out += piece;
        return true;
    });
    out += '"';
}

bool appendStringWithin(std::string& out, std::string_view text, std::size_t bound) {
    out += '"';
    std::size_t written = 0;
    const bool whole = forEachEscaped(text, [&](std::string_view piece) {
        if (written + piece.size() > bound) return false;
        written += piece.size();
        out += piece;
        return true;
    });
    out += '"';
    return whole;
}

void appendInteger(std::string& out, std::int64_t value) {
    char digits[24];
    // 24 bytes hold any 64-bit integer: the int64 minimum is 20 characters with its sign, and the
    // uint64 maximum is 20 digits.
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

void appendInteger(std::string& out, std::uint64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

std::expected<void, std::string> appendFloat(std::string& out, double value) {
    if (std::isnan(value)) return std::unexpected("json: unsupported value: NaN");
    if (std::isinf(value)) return std::unexpected(value > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");

    // to_chars gives the shortest round-trip digits; the layout around them is ours.
    char buffer[40];
    // Scientific form gives a mantissa with at most one integer digit and an exponent, e.g. 123.45
    // → "1.2345e+02". The text is rebuilt from these two parts.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const auto e = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e);
    int exponent = 0;
    // The '+' is skipped because from_chars does not accept a leading plus sign.
    std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+'), scientific.data() + scientific.size(),
                    exponent);

    const double magnitude = std::fabs(value);
    if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
        out += mantissa;
        out += exponent < 0 ? "e-" : "e+";
        // The exponent is rewritten from its integer value, which drops to_chars' zero padding:
        // 1e-7 comes out as "1e-7", not "1e-07".
        appendInteger(out, static_cast<std::int64_t>(std::abs(exponent)));
        return {};
    }

    // Zero takes this plain path too. "0e+00" gives digits "0" and exponent 0, so it is written as
    // "0". A negative zero keeps its sign and is written as "-0".
    if (mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.') digits += c;
    }
    // For 123.45: digits "12345", exponent 2, integerDigits 3, which gives "123.45". For 1e20:
    // digits "1" and integerDigits 21, so 20 zeros are padded on.
    if (exponent >= 0) {
        const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= integerDigits) {
            out += digits;
            out.append(integerDigits - digits.size(), '0');
        } else {
            out.append(digits, 0, integerDigits);
            out += '.';
            out.append(digits, integerDigits);
        }
    } else {
        // For 0.00123: exponent -3 writes "0." plus two zeros, then "123", giving "0.00123".
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    }
    return {};
}

} // namespace snapshot::json
