#pragma once
// The web service's routes: the embedded dashboard on "/", the snapshot on "/api/stats" and the
// Prometheus text on "/metrics".
#include "http/message.h"
#include "snapshot/collectors.h"

#include <expected>
#include <functional>
#include <string>

namespace handlers {

// Serves the embedded dashboard files rooted at their folder; fails only when that folder
// cannot be rooted.
std::expected<http::Handler, std::string> StaticHandler();

// Answers every method with a fresh snapshot as JSON.
http::Handler StatsHandler(snapshot::CollectorContext context);

// The reply for one finished snapshot: JSON and a line feed, or the 500 text reply.
http::Response statsResponse(const snapshot::SystemStats& stats);

// GET /metrics: running totals for Prometheus, read on the blocking pool with no sample wait.
http::Handler MetricsHandler(snapshot::CollectorContext context);

// Who may see the processes' command lines in full (they can carry passwords): true when the
// server listens on loopback alone, or when access to it is password-protected. Asked per
// request, since the protection in force may change while the server runs.
struct ProcessesPrivacy {
    std::function<bool()> commandLinesShown = [] { return false; };
};

// GET /api/processes?sort=cpu|memory|io|name|pid&limit=N&filter=TEXT: every process (or those that
// hold the filter) with its rates since the route's previous listing; 400 with a one-line reason
// for any other query.
http::Handler ProcessesHandler(const snapshot::CollectorContext& context, ProcessesPrivacy privacy);

} // namespace handlers
