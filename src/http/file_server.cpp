#include "http/file_server.h"

#include "http/byte_ranges.h"
#include "http/clean_path.h"

#include <algorithm>

namespace http {
namespace {

// More parts than this cost more in part headers than they could save: the file goes out whole.
constexpr std::size_t rangeCountLimit = 16;

// No file of the set contains this line, so it can separate the parts of a multi-range reply.
constexpr std::string_view partBoundary = "velkaro-byteranges-5f3c9a1e7b2d4086";

const ServedFile* findFile(const FileTree& tree, std::string_view name) {
    const auto found = std::ranges::find_if(tree.files, [&](const ServedFile& served) { return served.file.name == name; });
    return found == tree.files.end() ? nullptr : &*found;
}

bool isFolder(const FileTree& tree, std::string_view name) {
    if (name.empty()) return true;
    return std::ranges::any_of(tree.files, [&](const ServedFile& served) {
        const auto& file = served.file;
        return file.name.size() > name.size() && file.name.starts_with(name) && file.name[name.size()] == '/';
    });
}

Response localRedirect(const Request& request, std::string location) {
    if (!request.rawQuery.empty()) location += "?" + escapeQuery(request.rawQuery);
    return redirect(std::move(location));
}

std::string contentRange(const ByteRange& range, std::size_t size) {
    return "bytes " + std::to_string(range.start) + "-" + std::to_string(range.start + range.length - 1) + "/" +
           std::to_string(size);
}

Response serveContent(const ServedFile& served, const Request& request) {
    const auto& file = served.file;
    Response response;
    // The common case costs no allocation: the whole file behind its pre-rendered headers.
    if (request.range.empty() || request.hasIfRange) {
        response.fixedHeaders = served.fixedHeaders;
        response.borrowedBody = file.bytes;
        return response;
    }
    const auto contentType = contentTypeFor(file.name);
    const auto size = file.bytes.size();
    response.set("Content-Type", std::string(contentType));

    // The files have no validators, so a conditional range can never be honoured: send them whole.
    auto ranges = parseByteRanges(request.range, size);
    if (!ranges) {
        if (ranges.error() == RangeError::NoOverlap) {
            auto refusal = textError(416, "invalid range: failed to overlap");
            refusal.set("Content-Range", "bytes */" + std::to_string(size));
            return refusal;
        }
        return textError(416, "invalid range");
    }
    std::uint64_t asked = 0;
    for (const auto& range : *ranges) asked += range.length;
    // More than the whole file is asked for, or in too many pieces: cheaper for both sides to send
    // it once, and no request can make the reply many times the file.
    if (asked > size || ranges->size() > rangeCountLimit) ranges->clear();

    if (ranges->size() == 1) {
        const auto& range = ranges->front();
        response.status = 206;
        response.set("Content-Range", contentRange(range, size));
        response.borrowedBody = file.bytes.substr(range.start, range.length);
    } else if (ranges->size() > 1) {
        response.status = 206;
        response.set("Content-Type", "multipart/byteranges; boundary=" + std::string(partBoundary));
        for (std::size_t i = 0; i < ranges->size(); ++i) {
            const auto& range = (*ranges)[i];
            response.body += i == 0 ? "--" : "\r\n--";
            response.body += partBoundary;
            response.body += "\r\nContent-Range: " + contentRange(range, size);
            response.body += "\r\nContent-Type: " + std::string(contentType) + "\r\n\r\n";
            response.body += file.bytes.substr(range.start, range.length);
        }
        response.body += "\r\n--" + std::string(partBoundary) + "--\r\n";
    } else {
        response.headers.clear();
        response.fixedHeaders = served.fixedHeaders;
        response.borrowedBody = file.bytes;
        return response;
    }
    response.set("Accept-Ranges", "bytes");
    return response;
}

} // namespace

std::expected<FileTree, std::string> rootAt(std::span<const File> files, std::string_view folder) {
    std::string rooted(1, '/');
    rooted += folder;
    const bool valid = !folder.empty() && folder.back() != '/' && cleanPath(rooted) == rooted;
    if (!valid) return std::unexpected("sub " + std::string(folder) + ": invalid name");
    FileTree tree;
    for (const auto& file : files) {
        if (file.name.size() > folder.size() && file.name.starts_with(folder) && file.name[folder.size()] == '/') {
            const auto name = file.name.substr(folder.size() + 1);
            tree.files.push_back({{name, file.bytes},
                                  "Content-Type: " + std::string(contentTypeFor(name)) + "\r\nAccept-Ranges: bytes\r\n"});
        }
    }
    return tree;
}

std::string_view contentTypeFor(std::string_view name) {
    if (name.ends_with(".html")) return "text/html; charset=utf-8";
    if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
    if (name.ends_with(".css")) return "text/css; charset=utf-8";
    return "application/octet-stream";
}

Response serveFile(const FileTree& tree, const Request& request) {
    const std::string_view path = request.path;
    // The page lives at its folder's address only.
    if (path.ends_with("/index.html")) return localRedirect(request, "./");

    std::string_view name = path.substr(1);
    if (name.ends_with('/')) name.remove_suffix(1);
    const ServedFile* file = findFile(tree, name);
    if (file == nullptr && !isFolder(tree, name)) return textError(404, "404 page not found");

    if (file != nullptr) {
        if (path.ends_with('/')) return localRedirect(request, "../" + escapePath(baseName(path)));
        return serveContent(*file, request);
    }
    if (!path.ends_with('/')) return localRedirect(request, escapePath(baseName(path)) + "/");
    // Folders are never listed: without an index.html there is nothing to show.
    const ServedFile* index = findFile(tree, name.empty() ? std::string("index.html") : std::string(name) + "/index.html");
    if (index == nullptr) return textError(404, "404 page not found");
    return serveContent(*index, request);
}

} // namespace http
