/*
 * Builds the dashboard route once: the embedded files are rooted at "static" and each request is
 * served from that tree, while a rooting failure becomes the error.
 */
#include "handlers/static_files.h"
#include "handlers/web_handlers.h"
#include "http/file_server.h"

namespace handlers {

std::expected<http::Handler, std::string> StaticHandler() {
    auto tree = http::rootAt(staticFiles(), "static");
    if (!tree) return std::unexpected(tree.error());
    return [files = std::move(*tree)](const http::Request& request) -> http::Answer {
        return http::serveFile(files, request);
    };
}

} // namespace handlers
