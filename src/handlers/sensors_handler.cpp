#include "handlers/sensors_handler.h"
#include "snapshot/sensors_view.h"

namespace handlers {
namespace {

boost::asio::awaitable<http::Response> sensorsResponse(const snapshot::CollectorContext& context) {
    const auto reading = co_await snapshot::collectSensors(context);
    http::Response response;
    response.set("Access-Control-Allow-Origin", "*");
    response.set("Access-Control-Allow-Methods", "GET");
    response.set("Cache-Control", "no-cache"); // a reading of this moment, never one kept by the way
    response.set("Content-Type", "application/json");
    response.body = snapshot::encodeSensors(reading);
    response.body += '\n';
    co_return response;
}

} // namespace

http::Handler SensorsHandler(snapshot::CollectorContext context) {
    // The context lives in the route, which outlives every task it hands out.
    return [context = std::move(context)](const http::Request&) -> http::Answer { return sensorsResponse(context); };
}

} // namespace handlers
