#pragma once
// The query of GET /api/processes: sort=cpu|memory|io|name|pid, limit=N and filter=TEXT (a form
// value: "+" a blank, "%XX" a byte), nothing else.
#include "snapshot/processes_json.h"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace handlers {

// The longest filter taken, in bytes once decoded: a few words typed in the page's box.
inline constexpr std::size_t longestFilter = 256;

// The order and limit asked for; the error is one line without a line feed, naming the fault.
std::expected<snapshot::ProcessSelection, std::string> parseProcessQuery(std::string_view rawQuery);

} // namespace handlers
