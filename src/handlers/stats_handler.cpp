#include "handlers/web_handlers.h"
#include "snapshot/stats_json.h"

namespace handlers {
namespace {

boost::asio::awaitable<http::Response> snapshotResponse(const snapshot::CollectorContext& context) {
    const auto stats = co_await snapshot::getSystemStats(context);
    co_return statsResponse(*stats);
}

} // namespace

http::Response statsResponse(const snapshot::SystemStats& stats) {
    http::Response response;
    response.set("Access-Control-Allow-Origin", "*");
    response.set("Access-Control-Allow-Methods", "GET");
    response.set("Content-Type", "application/json");
    // Encoded whole before anything is sent, so a failure leaves no half object behind.
    auto body = snapshot::encodeStats(stats);
    if (!body) {
        response.set("Content-Type", "text/plain; charset=utf-8");
        response.set("X-Content-Type-Options", "nosniff");
        response.status = 500;
        response.body = "Failed to encode stats: " + body.error() + "\n";
        return response;
    }
    response.body = std::move(*body);
    response.body += '\n';
    return response;
}

http::Handler StatsHandler(snapshot::CollectorContext context) {
    // The context lives in the route, which outlives every task it hands out.
    return [context = std::move(context)](const http::Request&) -> http::Answer { return snapshotResponse(context); };
}

} // namespace handlers
