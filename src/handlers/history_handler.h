#pragma once
// GET /api/history?range=5m|1h|24h: the sampler's rings as compact JSON, gzip-compressed when the
// client takes it. Any origin may read it, as it may read /api/stats.
#include "http/message.h"
#include "snapshot/history_sampler.h"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace handlers {

struct HistoryRange {
    std::string_view name;                                    // "5m", "1h", "24h"
    std::optional<std::chrono::steady_clock::duration> span; // of 3 s samples; none: the minutes
};

// No query is the last hour; anything but one "range" of the three is refused with a one-line reason.
std::expected<HistoryRange, std::string> parseHistoryRange(std::string_view rawQuery);

// The history of a range, gzipped when taken and worth it.
http::Response historyReply(const snapshot::HistorySampler& sampler, const HistoryRange& range, bool gzipTaken);

// The reply for a request: 400 for a bad range, else the history, gzipped when accepted.
http::Response historyResponse(const snapshot::HistorySampler& sampler, const http::Request& request);

// Each range's reply is made once per point of the sampler, on `pool`, by the first request that
// asks after the point (those that come while it is being made wait for it), and its bytes are
// sent to every request until the next point; a refusal is answered at once.
http::Handler HistoryHandler(const snapshot::HistorySampler& sampler, boost::asio::any_io_executor pool);

} // namespace handlers
