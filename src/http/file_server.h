#pragma once
// A static file server over a read-only set of files held in memory.
#include "http/message.h"

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct File {
    std::string_view name; // relative, "/"-separated, e.g. "static/script.js"
    std::string_view bytes;
};

// A file ready to serve: its whole-file header lines are rendered once, not per request.
struct ServedFile {
    File file;
    std::string fixedHeaders;
};

struct FileTree {
    std::vector<ServedFile> files;
};

// The files below a folder, renamed relative to it; fails when the folder name is not valid.
std::expected<FileTree, std::string> rootAt(std::span<const File> files, std::string_view folder);

// The content type by the name's extension.
std::string_view contentTypeFor(std::string_view name);

// Answers a request whose path the router has already cleaned: index.html for a folder, byte
// ranges, redirects for trailing-slash mistakes, and plain-text 404s.
Response serveFile(const FileTree& tree, const Request& request);

} // namespace http
