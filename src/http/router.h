#pragma once
// Routes requests by path: exact patterns ("/api/stats") and folder patterns ("/" catches all below it).
#include "http/message.h"

#include <string>
#include <vector>

namespace http {

struct Route {
    std::string pattern;
    Handler handler;            // set for a handler that waits
    ImmediateHandler immediate; // set for one that answers at once
};

// Filled before serving starts and only read afterwards, so it needs no lock.
struct Router {
    std::vector<Route> routes;
};

void handle(Router& router, std::string pattern, Handler handler);
void handle(Router& router, std::string pattern, ImmediateHandler handler);

// What routing decided without waiting: the response itself, or the handler to await with the
// request as it must see it (path decoded).
struct Routed {
    std::optional<Response> response;
    const Handler* pending = nullptr;
    Request request;
};

// Decodes the path, answers an unclean one with a redirect to its clean form, then picks the
// handler of the longest matching pattern (404 when none matches).
Routed route(const Router& router, Request request);

} // namespace http
