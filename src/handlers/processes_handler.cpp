#include "handlers/process_query.h"
#include "handlers/web_handlers.h"
#include "snapshot/process_watch.h"

namespace handlers {
namespace {

// Any origin may read the list as it may read /api/stats, except when it carries command lines: a
// page of any web site open in a browser on this machine could otherwise read them from loopback.
http::Response processResponse(int status, std::string body, std::string_view type, bool anyOrigin) {
    http::Response response;
    response.status = status;
    if (anyOrigin) {
        response.set("Access-Control-Allow-Origin", "*");
        response.set("Access-Control-Allow-Methods", "GET");
    }
    response.set("Cache-Control", "no-cache");
    response.set("Content-Type", std::string(type));
    if (status != 200) response.set("X-Content-Type-Options", "nosniff");
    response.body = std::move(body);
    response.body += '\n';
    return response;
}

boost::asio::awaitable<http::Response> listingResponse(std::shared_ptr<snapshot::ProcessWatch> watch,
                                                       snapshot::ProcessSelection selection) {
    const auto view = co_await watch->current();
    const bool anyOrigin = !selection.commandLinesShown;
    if (!view)
        co_return processResponse(500, "Failed to list processes: " + view.error(), "text/plain; charset=utf-8",
                                  anyOrigin);
    auto rows = snapshot::selectProcesses(*view->listing, view->rates, selection);
    std::vector<std::optional<std::string>> commands;
    if (selection.commandLinesShown && !rows.empty()) commands = co_await watch->commandLines(view->listing, rows);
    co_return processResponse(200, snapshot::encodeProcesses(*view->listing, view->rates, rows, commands),
                              "application/json", anyOrigin);
}

} // namespace

http::Handler ProcessesHandler(const snapshot::CollectorContext& context, ProcessesPrivacy privacy) {
    // The watch lives in the route, which outlives every task it hands out.
    auto watch = std::make_shared<snapshot::ProcessWatch>(context.system, context.blockingWork);
    return [watch, privacy](const http::Request& request) -> http::Answer {
        auto selection = parseProcessQuery(request.rawQuery);
        const bool commandLinesShown = privacy.commandLinesShown();
        if (!selection)
            return processResponse(400, "400 Bad Request: " + selection.error(), "text/plain; charset=utf-8",
                                   !commandLinesShown);
        selection->commandLinesShown = commandLinesShown;
        return listingResponse(watch, *selection);
    };
}

} // namespace handlers
