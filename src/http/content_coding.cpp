#include "http/content_coding.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>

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


// One deflater's state: made with deflateInit2, ended with deflateEnd.
struct Deflater {
    z_stream stream{};
    int level = 0;
    Deflater() = default;
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater() { deflateEnd(&stream); }
};

constexpr int lowestLevel = 1, highestLevel = 9;

// The idle deflater of each level, kept between replies: making one allocates about 260 KB (the
// window, its chains, the hash and the pending bits), which the heap gives back when it is ended
// and faults in page by page for the next reply, more than a 52 KB text's deflate costs beside it.
// One a level, so a burst of replies at once keeps no more than it would have made anyway.
struct IdleDeflaters {
    std::mutex lock;
    std::array<std::unique_ptr<Deflater>, highestLevel + 1> byLevel;
};

IdleDeflaters& idleDeflaters() {
    static IdleDeflaters idle;
    return idle;
}

std::unique_ptr<Deflater> takeDeflater(int level) {
    if (level < lowestLevel || level > highestLevel) return nullptr;
    auto& idle = idleDeflaters();
    std::unique_ptr<Deflater> kept;
    {
        const std::scoped_lock held(idle.lock);
        kept = std::move(idle.byLevel[static_cast<std::size_t>(level)]);
    }
    if (kept) return deflateReset(&kept->stream) == Z_OK ? std::move(kept) : nullptr;
    auto made = std::make_unique<Deflater>();
    made->level = level;
    // 15 window bits plus 16: a gzip header and trailer around the deflate stream.
    if (deflateInit2(&made->stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        made->stream = z_stream{}; // nothing to end
        return nullptr;
    }
    return made;
}

// Kept when its level has none idle; otherwise ended here, outside the lock.
void giveBack(std::unique_ptr<Deflater> deflater) {
    auto& idle = idleDeflaters();
    const std::scoped_lock held(idle.lock);
    auto& slot = idle.byLevel[static_cast<std::size_t>(deflater->level)];
    if (!slot) slot = std::move(deflater);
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
    auto deflater = takeDeflater(level);
    if (!deflater) return std::nullopt;
    z_stream& stream = deflater->stream;
    std::string out;
    int result = Z_STREAM_ERROR;
    // One allocation of the bound, left unfilled: deflate writes every byte that is kept.
    out.resize_and_overwrite(deflateBound(&stream, static_cast<uLong>(body.size())), [&](char* data, std::size_t size) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
        stream.avail_in = static_cast<uInt>(body.size());
        stream.next_out = reinterpret_cast<Bytef*>(data);
        stream.avail_out = static_cast<uInt>(size);
        result = deflate(&stream, Z_FINISH);
        return result == Z_STREAM_END ? static_cast<std::size_t>(stream.total_out) : 0;
    });
    if (result != Z_STREAM_END) return std::nullopt; // the deflater goes with its half-done stream
    giveBack(std::move(deflater));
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
