#include "handlers/history_handler.h"

#include "handoff/awaiting.h"
#include "http/content_coding.h"
#include "http/shared_body.h"
#include "snapshot/history_json.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <vector>

namespace handlers {
namespace {

using namespace std::chrono_literals;

// Level 4, not zlib's default 6: a full hour packs in far less CPU for a few more bytes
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

namespace {

// A range's reply as made at one count of the sampler's points, shared by every request until the
// count moves.
struct MadeReply {
    std::uint64_t points = 0;
    std::shared_ptr<const std::string> body;
    bool gzipped = false;
};

constexpr std::array<std::string_view, 3> rangeNames{"5m", "1h", "24h"};

// The replies made, one per range and coding; a new one drops those of older counts.
struct MadeReplies {
    std::mutex lock;
    std::array<std::optional<MadeReply>, 2 * rangeNames.size()> slots;

    std::optional<MadeReply> current(std::size_t slot, std::uint64_t points) {
        const std::scoped_lock looking(lock);
        if (slots[slot] && slots[slot]->points == points) return slots[slot];
        return std::nullopt;
    }
    void keep(std::size_t slot, const MadeReply& made) {
        const std::scoped_lock keeping(lock);
        for (auto& other : slots)
            if (other && other->points < made.points) other.reset();
        if (!slots[slot] || slots[slot]->points <= made.points) slots[slot] = made;
    }
};

std::size_t slotOf(const HistoryRange& range, bool gzip) {
    const auto at = static_cast<std::size_t>(std::ranges::find(rangeNames, range.name) - rangeNames.begin());
    return 2 * at + (gzip ? 1 : 0);
}

http::Response responseOf(const MadeReply& made) {
    auto response = reply(200, {}, "application/json");
    response.body.clear();
    response.sharedBody = made.body;
    if (made.gzipped) response.set("Content-Encoding", "gzip");
    return response;
}

} // namespace

http::Handler HistoryHandler(const snapshot::HistorySampler& sampler, boost::asio::any_io_executor pool) {
    using Making = handoff::SharedPoolWork<MadeReply>;
    auto made = std::make_shared<MadeReplies>();
    // One making per range and coding: requests that come while one is under way share it.
    auto making = std::make_shared<std::vector<Making>>();
    for (std::size_t slot = 0; slot < made->slots.size(); ++slot) {
        const bool gzip = slot % 2 == 1;
        const auto range = *parseHistoryRange("range=" + std::string(rangeNames[slot / 2]));
        making->emplace_back(pool, [&sampler, made, slot, range, gzip] {
            // Counted before the copy: the reply is at least as new as the count it is kept under.
            MadeReply reply{sampler.pointsTaken(), {}, false};
            auto response = historyReply(sampler, range, gzip);
            reply.gzipped = response.get("Content-Encoding").has_value();
            reply.body = http::sharedBody(std::move(response.body));
            made->keep(slot, reply);
            return reply;
        });
    }
    return [&sampler, made, making](const http::Request& request) -> http::Answer {
        const auto range = parseHistoryRange(request.rawQuery);
        if (!range) return historyResponse(sampler, request);
        const auto slot = slotOf(*range, http::acceptsGzip(request.acceptEncoding));
        // The same reply until the next point: answered at once, with the bytes already made.
        if (const auto current = made->current(slot, sampler.pointsTaken())) return responseOf(*current);
        // Written on the pool (a long range with its gzip is too dear for an I/O thread), once for
        // every request that asks meanwhile.
        return [](std::shared_ptr<std::vector<Making>> works, std::size_t asked) -> boost::asio::awaitable<http::Response> {
            const auto reply = co_await (*works)[asked].join();
            co_return responseOf(reply);
        }(making, slot);
    };
}

} // namespace handlers
