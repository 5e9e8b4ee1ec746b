// A whole raw request through the parser, the router and the embedded file server.
#include "handlers/web_handlers.h"
#include "http/exchange.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

const http::Router& router() {
    static const http::Router routes = [] {
        http::Router r;
        http::handle(r, "/", *handlers::StaticHandler());
        http::handle(r, "/api/stats", [](const http::Request&) -> boost::asio::awaitable<http::Response> {
            co_return http::Response{};
        });
        return r;
    }();
    return routes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto reply = http::replyToBytes(router(), {reinterpret_cast<const char*>(data), size});
    if (reply.empty()) return 0;
    if (!reply.starts_with("HTTP/1.")) std::abort();
    // No byte of the request may reach a Location header raw.
    if (const auto at = reply.find("\r\nLocation: "); at != std::string::npos) {
        const auto end = reply.find("\r\n", at + 2);
        for (auto i = at + 12; i < end; ++i) {
            const auto c = static_cast<unsigned char>(reply[i]);
            if (c < 0x21 || c >= 0x7f) std::abort();
        }
    }
    return 0;
}
