/*
 * Splits and normalises request targets, and escapes text back for URLs. splitTarget reduces an
 * absolute-form target to its path, percent-decodes that path and keeps the query raw. cleanPath
 * collapses ".", ".." and repeated slashes. escapePath and escapeQuery re-encode through
 * escapeExcept, each with its own rule for what to keep. baseName picks the last segment.
 */
#include "http/clean_path.h"

#include <vector>

namespace http {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendEscaped(std::string& out, unsigned char c) {
    constexpr char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 15];
}

// Percent-encodes every byte the predicate does not keep.
template <class Keep>
std::string escapeExcept(std::string_view text, Keep keep) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (keep(c)) {
            escaped += ch;
        } else {
            appendEscaped(escaped, c);
        }
    }
    return escaped;
}

bool keepsUnescaped(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

} // namespace

std::expected<Target, std::string> splitTarget(std::string_view target) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (target.substr(0, scheme.size()) == scheme) {
            const auto rest = target.substr(scheme.size());
            const auto pathStart = rest.find_first_of("/?");
            target = pathStart == std::string_view::npos ? std::string_view("/") : rest.substr(pathStart);
            if (target.front() == '?') {
                std::string rooted(1, '/');
                rooted += target;
                return splitTarget(rooted);
            }
            break;
        }
    }
    // A target that still does not start with '/', such as "*" or "host/a", is refused.
    if (target.empty() || target.front() != '/') return std::unexpected("invalid request target");
    const auto question = target.find('?');
    auto path = percentDecode(target.substr(0, question));
    if (!path) return std::unexpected(path.error());
    Target result{std::move(*path), {}};
    if (question != std::string_view::npos) result.rawQuery = std::string(target.substr(question + 1));
    return result;
}

std::expected<std::string, std::string> percentDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // A byte is made only when two characters follow the '%', so "%4" at the end or "%G1" is
        // refused; '+' is left as it is.
        const int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = high >= 0 ? hexValue(text[i + 2]) : -1;
        if (low < 0) return std::unexpected("invalid URL escape");
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

std::string cleanPath(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    // The <= lets the empty segment after a final slash be read, and it is skipped like any other
    // empty one.
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto segment = path.substr(start, end - start);
        // A ".." at the root has nothing to pop, so "/../a" becomes "/a", and "/a/./b/../c/"
        // becomes "/a/c/".
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string cleaned;
    for (const auto segment : segments) {
        cleaned += '/';
        cleaned += segment;
    }
    // A trailing slash names a folder; keep it, as the router's redirect would otherwise loop.
    const bool trailingSlash = !path.empty() && path.back() == '/';
    // An empty path, or one of only dots and slashes, gives "/".
    if (cleaned.empty() || trailingSlash) cleaned += '/';
    return cleaned;
}

// The '%' is not kept, so escaping twice differs from escaping once: "a%20" becomes "a%2520".
std::string escapePath(std::string_view path) { return escapeExcept(path, keepsUnescaped); }

std::string escapeQuery(std::string_view query) {
    // Keeps every printable byte except space, '%' included, so escapes already in a query pass
    // through unchanged; a space becomes "%20".
    return escapeExcept(query, [](unsigned char c) { return c > 0x20 && c < 0x7f; });
}

std::string_view baseName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    // Trailing slashes are stripped first: "/a/b/" gives "b", "/" stays "/", and a name with no
    // slash is returned whole.
    return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

} // namespace http
