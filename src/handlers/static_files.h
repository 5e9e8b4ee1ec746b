#pragma once
// The dashboard files carried inside the executable (generated at build time from static/).
#include "http/file_server.h"

#include <span>

namespace handlers {

using EmbeddedFile = http::File;

// "static/index.html", "static/script.js" and "static/styles.css", fixed for the process's life.
std::span<const EmbeddedFile> staticFiles();

} // namespace handlers
