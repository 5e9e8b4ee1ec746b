#pragma once
// The pieces of the snapshot's JSON form: HTML-safe strings and shortest round-trip floats.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace snapshot::json {

// A quoted string; "<", ">", "&", U+2028 and U+2029 escaped, each invalid UTF-8 byte as \ufffd.
void appendString(std::string& out, std::string_view text);

// The same, with at most `bound` bytes between the quotes: the characters whose escaped forms fit,
// each whole. True when all of `text` fitted.
bool appendStringWithin(std::string& out, std::string_view text, std::size_t bound);

void appendInteger(std::string& out, std::int64_t value);
void appendInteger(std::string& out, std::uint64_t value);

// Shortest form that reads back exactly; exponent form only below 1e-6 or from 1e21.
// NaN and infinities have no JSON form: "json: unsupported value: NaN" (+Inf, -Inf).
std::expected<void, std::string> appendFloat(std::string& out, double value);

} // namespace snapshot::json
