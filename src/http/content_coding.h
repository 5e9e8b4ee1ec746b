#pragma once
// gzip as a content coding (RFC 9110 §8.4.1.3): whether a request's Accept-Encoding takes it, and
// a body compressed with zlib. Only large replies are worth it; the caller decides which.
#include "http/message.h"

#include <optional>
#include <string>
#include <string_view>

namespace http {

// True when the header's list names gzip (or "*") with a weight above 0; "gzip;q=0" refuses it.
bool acceptsGzip(std::string_view acceptEncoding);

// The body as one gzip member at zlib's `level` (1 to 9: each endpoint weighs its bytes against its
// CPU); nothing if zlib fails (then the body goes out as it is).
std::optional<std::string> gzipped(std::string_view body, int level);

// The response's body gzipped at `level` when the request took gzip and the body is at least 1 KB
// (below that a member saves too little to be worth its CPU), with Content-Encoding; Vary:
// Accept-Encoding either way, since the reply depends on that header.
void gzipWhenTaken(Response& response, bool taken, int level);

} // namespace http
