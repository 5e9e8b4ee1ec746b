#pragma once
// The two routes of the web service: the embedded dashboard on "/" and the snapshot on "/api/stats".
#include "handlers/collectors.h"
#include "http/message.h"

#include <expected>
#include <string>

namespace handlers {

// Serves the embedded dashboard files rooted at their folder; fails only when that folder
// cannot be rooted.
std::expected<http::ImmediateHandler, std::string> StaticHandler();

// Answers every method with a fresh snapshot as JSON.
http::Handler StatsHandler(CollectorContext context);

// The reply for one finished snapshot: JSON and a line feed, or the 500 text reply.
http::Response statsResponse(const SystemStats& stats);

} // namespace handlers
