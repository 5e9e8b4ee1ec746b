#include "connection_crowd.h"

namespace http {

namespace {
// About 3 KB each for a plain connection that waits, 70 KB for a TLS one past its handshake.
constexpr std::size_t fewestWorthGivingBack = 128;
} // namespace

bool crowdHasLeft(std::size_t peak, std::size_t live) {
    return live <= peak && peak - live >= fewestWorthGivingBack && live <= peak / 2;
}

void ConnectionCrowd::arrived() {
    const auto now = live_.fetch_add(1, std::memory_order_relaxed) + 1;
    auto peak = peak_.load(std::memory_order_relaxed);
    while (now > peak && !peak_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

bool ConnectionCrowd::left() {
    const auto now = live_.fetch_sub(1, std::memory_order_relaxed) - 1;
    auto peak = peak_.load(std::memory_order_relaxed);
    return crowdHasLeft(peak, now) && peak_.compare_exchange_strong(peak, now, std::memory_order_relaxed);
}

} // namespace http
