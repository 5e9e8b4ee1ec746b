#pragma once
// The wire form of a snapshot: one compact JSON object, keys in field order.
#include "snapshot/system_stats.h"

#include <expected>
#include <string>

namespace snapshot {

// The whole text or the reason there is none (a figure that is not a finite number).
std::expected<std::string, std::string> encodeStats(const SystemStats& stats);

} // namespace snapshot
