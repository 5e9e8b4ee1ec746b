#include "handlers/process_query.h"
#include "handlers/process_replies.h"
#include "handlers/web_handlers.h"
#include "snapshot/process_watch.h"

namespace handlers {
namespace {

// Any origin may read the list as it may read /api/stats, except when it carries command lines: a
// page of any web site open in a browser on this machine could otherwise read them from loopback.
http::Response processResponse(int status, std::string_view type, bool anyOrigin) {
    http::Response response;
    response.status = status;
    if (anyOrigin) {
        response.set("Access-Control-Allow-Origin", "*");
        response.set("Access-Control-Allow-Methods", "GET");
    }
    response.set("Cache-Control", "no-cache");
    response.set("Content-Type", std::string(type));
    if (status != 200) response.set("X-Content-Type-Options", "nosniff");
    return response;
}

http::Response textResponse(int status, std::string text, bool anyOrigin) {
    auto response = processResponse(status, "text/plain; charset=utf-8", anyOrigin);
    response.body = std::move(text);
    response.body += '\n';
    return response;
}

struct Route {
    explicit Route(const snapshot::CollectorContext& context)
        : watch(context.system, context.blockingWork),
          replies(context.blockingWork, [system = context.system](const sysinfo::ProcessEntry& entry) {
              return sysinfo::readCommandLine(system, entry.pid, entry.startStamp);
          }) {}
    snapshot::ProcessWatch watch;
    ProcessReplies replies;
};

boost::asio::awaitable<http::Response> listingResponse(std::shared_ptr<Route> route, snapshot::ProcessSelection selection) {
    auto view = co_await route->watch.current();
    const bool anyOrigin = !selection.commandLinesShown;
    if (!view) co_return textResponse(500, "Failed to list processes: " + view.error(), anyOrigin);
    auto response = processResponse(200, "application/json", anyOrigin);
    response.sharedBody = co_await route->replies.reply(std::move(*view), std::move(selection));
    co_return response;
}

} // namespace

http::Handler ProcessesHandler(const snapshot::CollectorContext& context, ProcessesPrivacy privacy) {
    // The watch and the replies live in the route, which outlives every task it hands out.
    auto route = std::make_shared<Route>(context);
    return [route, privacy](const http::Request& request) -> http::Answer {
        auto selection = parseProcessQuery(request.rawQuery);
        const bool commandLinesShown = privacy.commandLinesShown();
        if (!selection) return textResponse(400, "400 Bad Request: " + selection.error(), !commandLinesShown);
        selection->commandLinesShown = commandLinesShown;
        return listingResponse(route, std::move(*selection));
    };
}

} // namespace handlers
