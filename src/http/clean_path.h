#pragma once
// Request-target handling: splitting, percent-decoding, cleaning and re-escaping paths.
#include <expected>
#include <string>
#include <string_view>

namespace http {

struct Target {
    std::string path;     // decoded
    std::string rawQuery; // as sent, without "?"
};

// Origin form ("/a?b") and absolute form ("http://host/a?b"); "*" and anything else fail.
std::expected<Target, std::string> splitTarget(std::string_view target);

// "%41" → "A"; a "%" not followed by two hex digits fails.
std::expected<std::string, std::string> percentDecode(std::string_view text);

// The lexically shortest equivalent path: no repeated slashes, no "." or ".." segments, rooted at "/",
// keeping a trailing slash when the path had one.
std::string cleanPath(std::string_view path);

// A decoded path back in its wire form, so that no control byte can reach a header.
std::string escapePath(std::string_view path);

// A raw query for a Location header: bytes outside visible ASCII are percent-encoded, the rest
// (escapes already there included) stays as sent.
std::string escapeQuery(std::string_view query);

// The last element of a path, as for a file name ("/a/b" → "b").
std::string_view baseName(std::string_view path);

} // namespace http
