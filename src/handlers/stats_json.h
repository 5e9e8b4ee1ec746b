#pragma once
// The wire form of a snapshot: one compact JSON object, keys in field order.
#include "handlers/system_stats.h"

#include <expected>
#include <string>

namespace handlers {

// The whole text or the reason there is none (a figure that is not a finite number).
std::expected<std::string, std::string> encodeStats(const SystemStats& stats);

} // namespace handlers
