#pragma once
// The Range request header ("bytes=0-99,-50"), resolved against a file size.
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

namespace http {

struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    bool operator==(const ByteRange&) const = default;
};

enum class RangeError {
    Invalid,   // malformed, or a unit other than bytes
    NoOverlap, // every range starts at or beyond the end
};

// An empty header gives no ranges. Ends beyond the file are clipped; unsatisfiable ranges are
// dropped, and only when none remains is the whole header unsatisfiable.
std::expected<std::vector<ByteRange>, RangeError> parseByteRanges(std::string_view header, std::uint64_t size);

} // namespace http
