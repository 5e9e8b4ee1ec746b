#pragma once
// The JSON form every endpoint writes: HTML-safe strings, shortest round-trip floats, and the one
// object and array writer that places them.
#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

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

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

template <Integer T> void appendInteger(std::string& out, T value) {
    if constexpr (std::is_signed_v<T>) appendInteger(out, static_cast<std::int64_t>(value));
    else appendInteger(out, static_cast<std::uint64_t>(value));
}

class ArrayWriter;

// One JSON object written straight into `out`: "{" when made, "}" at close(), a comma before every
// member but the first. It owns nothing but that flag, so a caller may cut `out` back to a mark and
// go on (the process view drops a row that passes its bound). Member names are this program's own
// ASCII literals and are written as they are; values go through the escaping above.
class ObjectWriter {
public:
    explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    // The member's name and colon; the value is the caller's to write.
    std::string& key(std::string_view name) {
        // One growth check for the comma, the quoted name and the colon: this is the writer's hot path.
        const std::size_t comma = first_ ? 0 : 1;
        first_ = false;
        const std::size_t start = out_.size();
        const std::size_t length = start + comma + name.size() + 3;
        // The length is ours, not the callback's second argument: libstdc++ 12 passes the grown capacity there.
        out_.resize_and_overwrite(length, [&](char* text, std::size_t) {
            char* at = text + start;
            if (comma != 0) *at++ = ',';
            *at++ = '"';
            at = std::copy(name.begin(), name.end(), at);
            *at++ = '"';
            *at = ':';
            return length;
        });
        return out_;
    }

    void string(std::string_view name, std::string_view value) { appendString(key(name), value); }
    // As appendStringWithin: true when all of `value` fitted.
    bool stringWithin(std::string_view name, std::string_view value, std::size_t bound) {
        return appendStringWithin(key(name), value, bound);
    }
    void stringOrNull(std::string_view name, const std::optional<std::string>& value) {
        if (value) string(name, *value);
        else null(name);
    }

    template <Integer T> void integer(std::string_view name, T value) { appendInteger(key(name), value); }
    template <Integer T> void integerOrNull(std::string_view name, const std::optional<T>& value) {
        if (value) integer(name, *value);
        else null(name);
    }

    // A value that is not finite leaves the member's name without a value: the caller fails the whole text.
    [[nodiscard]] std::expected<void, std::string> number(std::string_view name, double value) {
        return appendFloat(key(name), value);
    }
    // Null when absent or not finite.
    void numberOrNull(std::string_view name, std::optional<double> value) {
        if (value && std::isfinite(*value)) (void)number(name, *value);
        else null(name);
    }
    // Left out when absent or not finite.
    void optionalNumber(std::string_view name, std::optional<double> value) {
        if (value && std::isfinite(*value)) (void)number(name, *value);
    }

    void boolean(std::string_view name, bool value) { key(name).append(value ? std::string_view("true") : std::string_view("false")); }
    void booleanOrNull(std::string_view name, std::optional<bool> value) {
        if (value) boolean(name, *value);
        else null(name);
    }
    void null(std::string_view name) { key(name).append("null", 4); }

    ObjectWriter object(std::string_view name) { return ObjectWriter(key(name)); }
    ArrayWriter array(std::string_view name);

    void close() { out_ += '}'; }

private:
    std::string& out_;
    bool first_ = true;
};

// One JSON array, as ObjectWriter writes an object.
class ArrayWriter {
public:
    explicit ArrayWriter(std::string& out) : out_(out) { out_ += '['; }
    ArrayWriter(const ArrayWriter&) = delete;
    ArrayWriter& operator=(const ArrayWriter&) = delete;

    // The separator before the next element; the element is the caller's to write.
    std::string& next() {
        if (!first_) out_ += ',';
        first_ = false;
        return out_;
    }

    void string(std::string_view value) { appendString(next(), value); }
    template <Integer T> void integer(T value) { appendInteger(next(), value); }
    [[nodiscard]] std::expected<void, std::string> number(double value) { return appendFloat(next(), value); }
    void null() { next().append("null", 4); }
    ObjectWriter object() { return ObjectWriter(next()); }
    ArrayWriter array() { return ArrayWriter(next()); }

    void close() { out_ += ']'; }

private:
    std::string& out_;
    bool first_ = true;
};

inline ArrayWriter ObjectWriter::array(std::string_view name) { return ArrayWriter(key(name)); }

} // namespace snapshot::json
