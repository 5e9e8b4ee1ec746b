#include "http/content_coding.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace http {
namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool sameLetters(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// The weight of one list member, 1 when it names none; 0 for a weight that does not parse.
double weightOf(std::string_view parameters) {
    for (std::size_t start = 0; start < parameters.size();) {
        const auto end = std::min(parameters.find(';', start), parameters.size());
        const auto parameter = trimmed(parameters.substr(start, end - start));
        start = end + 1;
        if (parameter.size() < 2 || !sameLetters(parameter.substr(0, 2), "q=")) continue;
        const auto number = parameter.substr(2);
        double weight = 0;
        const auto [rest, error] = std::from_chars(number.data(), number.data() + number.size(), weight);
        return error == std::errc() && rest == number.data() + number.size() ? weight : 0;
    }
    return 1;
}

} // namespace

bool acceptsGzip(std::string_view acceptEncoding) {
    std::optional<double> gzip, any;
    for (std::size_t start = 0; start <= acceptEncoding.size();) {
        const auto end = std::min(acceptEncoding.find(',', start), acceptEncoding.size());
        const auto member = acceptEncoding.substr(start, end - start);
        start = end + 1;
        const auto semicolon = std::min(member.find(';'), member.size());
        const auto coding = trimmed(member.substr(0, semicolon));
        const auto weight = weightOf(member.substr(semicolon));
        if (sameLetters(coding, "gzip") || sameLetters(coding, "x-gzip")) gzip = weight;
        else if (coding == "*") any = weight;
    }
    // A coding named for itself outweighs "*".
    return gzip ? *gzip > 0 : any && *any > 0;
}

std::optional<std::string> gzipped(std::string_view body, int level) {
    z_stream stream{};
    // 15 window bits plus 16: a gzip header and trailer around the deflate stream.
    if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    std::string out(deflateBound(&stream, static_cast<uLong>(body.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const auto result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) return std::nullopt;
    return out;
}

void gzipWhenTaken(Response& response, bool taken, int level) {
    constexpr std::size_t worthFrom = 1024;
    response.set("Vary", "Accept-Encoding");
    if (!taken || response.body.size() < worthFrom) return;
    if (auto compressed = gzipped(response.body, level)) {
        response.body = std::move(*compressed);
        response.set("Content-Encoding", "gzip");
    }
}

} // namespace http
