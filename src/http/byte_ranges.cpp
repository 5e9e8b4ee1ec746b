/*
 * Resolves a Range header against a file size into pieces of start and length. parseByteRanges
 * walks the comma-separated items after "bytes=" and reads each side with parseNumber. Each item
 * is either clipped to the file or dropped as lying past its end, and any malformed item fails the
 * whole header. Ranges keep header order and are neither merged nor deduplicated.
 */
#include "http/byte_ranges.h"

#include <charconv>
#include <optional>

namespace http {
namespace {

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Digits only: a sign or blank inside a number makes the header malformed.
std::optional<std::uint64_t> parseNumber(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

std::expected<std::vector<ByteRange>, RangeError> parseByteRanges(std::string_view header, std::uint64_t size) {
    std::vector<ByteRange> ranges;
    if (header.empty()) return ranges;
    constexpr std::string_view unit = "bytes=";
    // The unit is matched exactly and case-sensitively, so "Bytes=" is Invalid.
    if (header.substr(0, unit.size()) != unit) return std::unexpected(RangeError::Invalid);
    header.remove_prefix(unit.size());

    bool droppedOne = false;
    while (true) {
        const auto comma = header.find(',');
        const auto item = trimBlanks(header.substr(0, comma));
        // Empty items, as in "bytes=0-1,,5-6", are skipped; a header of only commas gives no
        // ranges and no error.
        if (!item.empty()) {
            const auto dash = item.find('-');
            if (dash == std::string_view::npos) return std::unexpected(RangeError::Invalid);
            const auto first = trimBlanks(item.substr(0, dash));
            const auto last = trimBlanks(item.substr(dash + 1));
            if (first.empty()) {
                // "-N": the final N bytes.
                const auto suffix = parseNumber(last);
                if (!suffix) return std::unexpected(RangeError::Invalid);
                if (*suffix == 0 || size == 0) {
                    droppedOne = true;
                } else {
                    // With size 1000, "-50" gives start 950 and length 50, and "-5000" is clipped
                    // to start 0 and length 1000.
                    const auto length = std::min(*suffix, size);
                    ranges.push_back({size - length, length});
                }
            } else {
                const auto start = parseNumber(first);
                if (!start) return std::unexpected(RangeError::Invalid);
                std::uint64_t end = size == 0 ? 0 : size - 1;
                if (!last.empty()) {
                    const auto parsed = parseNumber(last);
                    // An end before the start is malformed even when both lie past the file.
                    if (!parsed || *parsed < *start) return std::unexpected(RangeError::Invalid);
                    end = std::min(*parsed, end);
                }
                if (*start >= size) {
                    droppedOne = true;
                } else {
                    // With size 1000, "900-2000" clips the end to 999 and gives length 100, while
                    // "1000-" is dropped.
                    ranges.push_back({*start, end - *start + 1});
                }
            }
        }
        if (comma == std::string_view::npos) break;
        header.remove_prefix(comma + 1);
    }
    // NoOverlap only when something was dropped and nothing kept; a single satisfiable item
    // rescues the header.
    if (droppedOne && ranges.empty()) return std::unexpected(RangeError::NoOverlap);
    return ranges;
}

} // namespace http
