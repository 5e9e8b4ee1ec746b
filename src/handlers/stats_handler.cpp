#include "handlers/stats_json.h"
#include "handlers/web_handlers.h"

namespace handlers {

http::Response statsResponse(const SystemStats& stats) {
    http::Response response;
    response.set("Access-Control-Allow-Origin", "*");
    response.set("Access-Control-Allow-Methods", "GET");
    response.set("Content-Type", "application/json");
    // Encoded whole before anything is sent, so a failure leaves no half object behind.
    auto body = encodeStats(stats);
    if (!body) {
        response.set("Content-Type", "text/plain; charset=utf-8");
        response.set("X-Content-Type-Options", "nosniff");
        response.remove("Content-Length");
        response.status = 500;
        response.body = "Failed to encode stats: " + body.error() + "\n";
        return response;
    }
    response.body = std::move(*body);
    response.body += '\n';
    return response;
}

http::Handler StatsHandler(CollectorContext context) {
    return [context = std::move(context)](const http::Request&) -> boost::asio::awaitable<http::Response> {
        const auto stats = co_await getSystemStats(context);
        co_return statsResponse(stats);
    };
}

} // namespace handlers
