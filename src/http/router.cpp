/*
 * Dispatches a request to the handler whose pattern best matches its decoded path. route splits
 * the target and redirects a path that is not in its cleanPath form. Otherwise it picks the
 * longest matching pattern. Routes stay in registration order and are scanned on every request.
 */
#include "http/router.h"

#include "http/clean_path.h"

namespace http {
namespace {

bool matches(std::string_view pattern, std::string_view path) {
    // A pattern ending in '/' matches as a prefix, so "/static/" matches "/static/a.css". Any
    // other pattern must equal the path exactly.
    if (!pattern.empty() && pattern.back() == '/') return path.substr(0, pattern.size()) == pattern;
    return path == pattern;
}

const Route* findRoute(const Router& router, std::string_view path) {
    const Route* best = nullptr;
    for (const auto& route : router.routes) {
        // Only a strictly longer pattern replaces the best so far, so among equal patterns the
        // first registered wins.
        if (matches(route.pattern, path) && (best == nullptr || route.pattern.size() > best->pattern.size()))
            best = &route;
    }
    return best;
}

} // namespace

void handle(Router& router, std::string pattern, Handler handler) {
    router.routes.push_back({std::move(pattern), std::move(handler)});
}

Answer route(const Router& router, Request request) {
    auto target = splitTarget(request.target);
    if (!target) return textError(400, "400 Bad Request");
    request.path = std::move(target->path);
    request.rawQuery = std::move(target->rawQuery);

    // A path like "/a/../b" gets a 301 to "/b" with the query re-escaped, so handlers only ever
    // see clean paths.
    if (auto clean = cleanPath(request.path); clean != request.path) {
        auto location = escapePath(clean);
        if (!request.rawQuery.empty()) location += "?" + escapeQuery(request.rawQuery);
        return redirect(std::move(location));
    }
    const Route* found = findRoute(router, request.path);
    if (found == nullptr) return textError(404, "404 page not found");
    // The handler gets the request by const reference, so a task it returns must copy what it
    // needs.
    return found->handler(request);
}

} // namespace http
