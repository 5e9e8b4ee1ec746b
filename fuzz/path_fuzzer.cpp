// Target splitting and path cleaning: a cleaned path is rooted, canonical and stable; its escaped
// form holds nothing but visible ASCII.
#include "http/clean_path.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view target(reinterpret_cast<const char*>(data), size);
    const auto split = http::splitTarget(target);
    const std::string path = split ? split->path : std::string(target);
    const auto clean = http::cleanPath(path);
    if (clean.empty() || clean.front() != '/') std::abort();
    if (http::cleanPath(clean) != clean) std::abort();
    if (clean.find("//") != std::string::npos || clean.find("/./") != std::string::npos ||
        clean.find("/../") != std::string::npos || clean.ends_with("/..") || clean.ends_with("/."))
        std::abort();
    for (const char ch : http::escapePath(clean)) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x21 || c >= 0x7f) std::abort();
    }
    return 0;
}
