#include "handlers/web_handlers.h"
#include "http/content_coding.h"
#include "snapshot/metrics.h"

namespace handlers {
namespace {

constexpr std::string_view version = VELKARO_VERSION; // the same text as --version

// zlib's fastest level: any higher one costs a scrape more CPU than its few bytes are worth
// (docs/architecture.md has the figures).
constexpr int gzipLevel = 1;

// The request's Accept-Encoding is read before the wait: the task must not hold the request.
boost::asio::awaitable<http::Response> metricsResponse(const snapshot::CollectorContext& context, bool gzipTaken) {
    const auto reading = co_await snapshot::collectMetrics(context);
    http::Response response;
    response.set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
    response.body = snapshot::formatMetrics(reading, version);
    http::gzipWhenTaken(response, gzipTaken, gzipLevel);
    co_return response;
}

} // namespace

http::Handler MetricsHandler(snapshot::CollectorContext context) {
    // The context lives in the route, which outlives every task it hands out.
    return [context = std::move(context)](const http::Request& request) -> http::Answer {
        return metricsResponse(context, http::acceptsGzip(request.acceptEncoding));
    };
}

} // namespace handlers
