#pragma once
// The query of GET /api/processes: sort=cpu|memory|io|name|pid and limit=N, nothing else.
#include "snapshot/processes_json.h"

#include <expected>
#include <string>
#include <string_view>

namespace handlers {

// The order and limit asked for; the error is one line without a line feed, naming the fault.
std::expected<snapshot::ProcessSelection, std::string> parseProcessQuery(std::string_view rawQuery);

} // namespace handlers
