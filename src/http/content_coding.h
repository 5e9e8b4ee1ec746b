#pragma once
// gzip as a content coding (RFC 9110 §8.4.1.3): whether a request's Accept-Encoding takes it, and
// a body compressed with zlib. Only large replies are worth it; the caller decides which.
#include <optional>
#include <string>
#include <string_view>

namespace http {

// True when the header's list names gzip (or "*") with a weight above 0; "gzip;q=0" refuses it.
bool acceptsGzip(std::string_view acceptEncoding);

// The body as one gzip member; nothing if zlib fails (then the body goes out as it is).
std::optional<std::string> gzipped(std::string_view body);

} // namespace http
