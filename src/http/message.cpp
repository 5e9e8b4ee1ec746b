/*
 * Looks up and replaces Response headers by case-insensitive name, and builds two ready-made
 * responses. set and get both scan the vector in order and act on the first match. A second header
 * of the same name pushed directly into headers is never seen by either.
 */
#include "http/message.h"

#include <algorithm>
#include <boost/beast/core/string.hpp>

namespace http {
namespace {

bool sameName(std::string_view a, std::string_view b) { return boost::beast::iequals(a, b); }

} // namespace

void Response::set(std::string_view name, std::string value) {
    const auto found = std::ranges::find_if(headers, [&](const Header& h) { return sameName(h.name, name); });
    if (found != headers.end()) {
        found->value = std::move(value);
    } else {
        headers.push_back({std::string(name), std::move(value)});
    }
}

std::optional<std::string_view> Response::get(std::string_view name) const {
    const auto found = std::ranges::find_if(headers, [&](const Header& h) { return sameName(h.name, name); });
    if (found == headers.end()) return std::nullopt;
    return found->value;
}

// nosniff keeps a browser from guessing another content type for the text. The body gets a
// trailing newline.
Response textError(int status, std::string_view text) {
    Response response;
    response.status = status;
    response.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
    response.body = std::string(text) + "\n";
    return response;
}

// Assigning headers replaces them all, so the response carries Location alone and an empty body.
Response redirect(std::string location) {
    Response response;
    response.status = 301;
    response.headers = {{"Location", std::move(location)}};
    return response;
}

} // namespace http
