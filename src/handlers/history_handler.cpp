#include "handlers/history_handler.h"

#include "handoff/awaiting.h"
#include "http/content_coding.h"
#include "snapshot/history_json.h"

namespace handlers {
namespace {

using namespace std::chrono_literals;

// Level 4, not zlib's default 6: a full hour packs in half the CPU for 7.5 % more bytes
// (docs/architecture.md has the figures).
constexpr int gzipLevel = 4;

http::Response reply(int status, std::string body, std::string type) {
    http::Response response;
    response.status = status;
    response.set("Access-Control-Allow-Origin", "*");
    response.set("Access-Control-Allow-Methods", "GET");
    response.set("Cache-Control", "no-cache");
    response.set("Content-Type", std::move(type));
    response.set("Vary", "Accept-Encoding");
    if (status != 200) response.set("X-Content-Type-Options", "nosniff");
    response.body = std::move(body);
    response.body += '\n';
    return response;
}

} // namespace

std::expected<HistoryRange, std::string> parseHistoryRange(std::string_view rawQuery) {
    if (rawQuery.empty()) return HistoryRange{"1h", 1h};
    constexpr std::string_view key = "range=";
    if (!rawQuery.starts_with(key) || rawQuery.find('&') != std::string_view::npos)
        return std::unexpected("the only parameter is range=5m, 1h or 24h");
    const auto value = rawQuery.substr(key.size());
    if (value == "5m") return HistoryRange{"5m", 5min};
    if (value == "1h") return HistoryRange{"1h", 1h};
    if (value == "24h") return HistoryRange{"24h", std::nullopt};
    return std::unexpected("range must be 5m, 1h or 24h");
}

http::Response historyReply(const snapshot::HistorySampler& sampler, const HistoryRange& range, bool gzipTaken) {
    // A stretch of 3 s samples ends a little after its span, so that "5m" holds its 100 points.
    auto body = range.span ? snapshot::encodeHistory(sampler.samples(*range.span - 1s), range.name, 3)
                           : snapshot::encodeHistory(sampler.minutes(), range.name, 60);
    auto response = reply(200, std::move(body), "application/json");
    http::gzipWhenTaken(response, gzipTaken, gzipLevel);
    return response;
}

http::Response historyResponse(const snapshot::HistorySampler& sampler, const http::Request& request) {
    const auto range = parseHistoryRange(request.rawQuery);
    if (!range) return reply(400, "400 Bad Request: " + range.error(), "text/plain; charset=utf-8");
    return historyReply(sampler, *range, http::acceptsGzip(request.acceptEncoding));
}

http::Handler HistoryHandler(const snapshot::HistorySampler& sampler, boost::asio::any_io_executor pool) {
    return [&sampler, pool](const http::Request& request) -> http::Answer {
        const auto range = parseHistoryRange(request.rawQuery);
        // Five minutes take about a millisecond to write; an hour or a day 6 to 18 ms with their
        // gzip, written on the pool so that the connections sharing this thread do not wait.
        if (!range || (range->span && *range->span <= 5min)) return historyResponse(sampler, request);
        auto write = [&sampler, range = *range, gzip = http::acceptsGzip(request.acceptEncoding)] {
            return historyReply(sampler, range, gzip);
        };
        return handoff::onPool(pool, std::move(write));
    };
}

} // namespace handlers
