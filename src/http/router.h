#pragma once
// Routes requests by path: exact patterns ("/api/stats") and folder patterns ("/" catches all below it).
#include "http/message.h"

#include <string>
#include <vector>

namespace http {

struct Route {
    std::string pattern;
    Handler handler;
};

// Filled before serving starts and only read afterwards, so it needs no lock.
struct Router {
    std::vector<Route> routes;
};

void handle(Router& router, std::string pattern, Handler handler);

// Decodes the path, answers an unclean one with a redirect to its clean form, then hands the
// request, its path decoded, to the handler of the longest matching pattern (404 when none matches).
Answer route(const Router& router, Request request);

} // namespace http
