#include "handlers/web_handlers.h"
#include "snapshot/metrics.h"

namespace handlers {
namespace {

constexpr std::string_view version = VELKARO_VERSION; // the same text as --version

boost::asio::awaitable<http::Response> metricsResponse(const snapshot::CollectorContext& context) {
    const auto reading = co_await snapshot::collectMetrics(context);
    http::Response response;
    response.set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
    response.body = snapshot::formatMetrics(reading, version);
    co_return response;
}

} // namespace

http::Handler MetricsHandler(snapshot::CollectorContext context) {
    // The context lives in the route, which outlives every task it hands out.
    return [context = std::move(context)](const http::Request&) -> http::Answer { return metricsResponse(context); };
}

} // namespace handlers
