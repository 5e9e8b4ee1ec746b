/*
 * Turns the raw query of the process list into a ProcessSelection or a one-line error.
 * parseProcessQuery splits it on '&' and each pair on its first '=', matches keys exactly as
 * written, and stops at the first unknown or repeated key. Only the filter value is form-decoded,
 * by formDecoded. Keys and the sort and limit values are compared raw, so an escaped key or order
 * word is refused. Text quoted in an error is cut by shown to 40 bytes.
 */
#include "handlers/process_query.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <utility>

namespace handlers {
namespace {

// The spellings are exact and case-sensitive: "CPU" or "cpu " finds no entry.
constexpr std::array<std::pair<std::string_view, snapshot::ProcessOrder>, 5> orders{{
    {"cpu", snapshot::ProcessOrder::cpu},
    {"memory", snapshot::ProcessOrder::memory},
    {"io", snapshot::ProcessOrder::io},
    {"name", snapshot::ProcessOrder::name},
    {"pid", snapshot::ProcessOrder::pid},
}};

// The values are plain words and digits: one with any escape is not one of them and is refused.
std::string shown(std::string_view text) { return std::string(text.substr(0, 40)); }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A form value: "+" is a blank and "%XX" a byte, as a browser's URLSearchParams and
// encodeURIComponent write them. Nothing for a broken escape.
std::optional<std::string> formDecoded(std::string_view value) {
    std::string text;
    text.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '+') {
            text += ' ';
        } else if (value[i] != '%') {
            text += value[i];
        } else {
            // Two hex digits must follow the '%': "%4" at the end, or a lone "%", fails rather
            // than being kept.
            if (i + 2 >= value.size()) return std::nullopt;
            const int high = hexValue(value[i + 1]), low = hexValue(value[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            // Two digits make one byte: "%2B" gives 2*16+11 = 43, a literal '+', unlike a bare
            // '+', which decodes to a blank.
            text += static_cast<char>(high * 16 + low);
            i += 2;
        }
    }
    return text;
}

std::string filterTooLong() { return "filter is longer than " + std::to_string(longestFilter) + " bytes"; }

} // namespace

std::expected<snapshot::ProcessSelection, std::string> parseProcessQuery(std::string_view rawQuery) {
    snapshot::ProcessSelection selection;
    // Each key may appear once, so "sort=cpu&sort=pid" fails rather than the later value winning.
    bool sorted = false, limited = false, filtered = false;
    while (!rawQuery.empty()) {
        const auto end = rawQuery.find('&');
        const auto pair = rawQuery.substr(0, end);
        rawQuery = end == std::string_view::npos ? std::string_view() : rawQuery.substr(end + 1);
        // Empty pairs, from "&&" or a trailing "&", are skipped.
        if (pair.empty()) continue;
        const auto equals = pair.find('=');
        const auto name = pair.substr(0, equals);
        // A key with no '=' gets an empty value: "limit" alone then fails, while "filter" alone
        // sets an empty filter.
        const auto value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        if (name == "sort") {
            if (sorted) return std::unexpected("sort given twice");
            const auto* found = std::ranges::find(orders, value, &std::pair<std::string_view, snapshot::ProcessOrder>::first);
            if (found == orders.end())
                return std::unexpected("unknown sort \"" + shown(value) + "\": use cpu, memory, io, name or pid");
            selection.order = found->second;
            sorted = true;
        } else if (name == "limit") {
            if (limited) return std::unexpected("limit given twice");
            std::size_t limit = 0;
            const auto [at, error] = std::from_chars(value.data(), value.data() + value.size(), limit);
            // The whole value must be digits: "-1", "10x" and a number too big for size_t all
            // fail, while "0" is accepted.
            if (value.empty() || error != std::errc() || at != value.data() + value.size())
                return std::unexpected("limit \"" + shown(value) + "\" is not a whole number");
            selection.limit = limit;
            limited = true;
        } else if (name == "filter") {
            if (filtered) return std::unexpected("filter given twice");
            // Bounded before it is decoded: its escapes take three bytes a byte.
            if (value.size() > 3 * longestFilter) return std::unexpected(filterTooLong());
            auto text = formDecoded(value);
            if (!text) return std::unexpected("filter \"" + shown(value) + "\" has a broken percent escape");
            // Plain bytes decode one for one, so a 300-byte value with no escapes passes the raw
            // bound of 768 but fails here against 256.
            if (text->size() > longestFilter) return std::unexpected(filterTooLong());
            selection.filter = std::move(*text);
            filtered = true;
        } else {
            return std::unexpected("unknown query key \"" + shown(name) + "\": use sort and limit");
        }
    }
    return selection;
}

} // namespace handlers
