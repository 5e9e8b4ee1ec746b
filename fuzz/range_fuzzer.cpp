// The Range header against a file size: every range it gives lies inside the file.
#include "http/byte_ranges.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint64_t fileSize = data[0] * 256u + data[1];
    const std::string_view header(reinterpret_cast<const char*>(data + 2), size - 2);
    const auto ranges = http::parseByteRanges(header, fileSize);
    if (!ranges) return 0;
    for (const auto& range : *ranges) {
        if (range.length == 0 || range.start >= fileSize || range.start + range.length > fileSize) std::abort();
    }
    return 0;
}
