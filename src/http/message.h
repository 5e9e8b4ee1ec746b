#pragma once
// The request and response as handlers see them: no wire details, no Beast types.
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace http {

struct Request {
    std::string method;
    std::string target;      // as sent
    std::string path;        // percent-decoded, filled by the router
    std::string rawQuery;    // after "?", as sent
    std::string range;       // the Range header, empty when absent
    bool hasIfRange = false; // an If-Range header was sent
    std::string acceptEncoding; // the Accept-Encoding lists, joined by ","
};

struct Header {
    std::string name;
    std::string value;
};

struct Response {
    int status = 200;
    // Header lines rendered once for a fixed resource ("Name: value\r\n" each); sent first.
    std::string_view fixedHeaders{};
    std::vector<Header> headers; // sent in this order
    std::string body;
    // Bytes that outlive every response (the embedded files); used instead of body when set.
    std::string_view borrowedBody{};
    // Bytes made once and sent to every request that asks for them meanwhile (read-only); used
    // instead of body when set.
    std::shared_ptr<const std::string> sharedBody;

    std::string_view content() const {
        if (borrowedBody.data() != nullptr) return borrowedBody;
        return sharedBody ? std::string_view(*sharedBody) : std::string_view(body);
    }

    // Replaces an earlier value of the header, keeping its place; otherwise appends.
    void set(std::string_view name, std::string value);
    std::optional<std::string_view> get(std::string_view name) const;
};

// What a handler gives back: the response itself, or a task that yields it after a wait (a timer,
// another thread). Answering at once costs no coroutine, which most requests are spared.
using Answer = std::variant<Response, boost::asio::awaitable<Response>>;

// A task runs after the handler has returned, so it must own what it uses: a coroutine takes the
// request by value, never by reference.
using Handler = std::function<Answer(const Request&)>;

// A plain-text reply in the common error form ("404 page not found\n" and the like).
Response textError(int status, std::string_view text);

// A permanent redirect to a location already in its wire form.
Response redirect(std::string location);

} // namespace http
