/*
 * Stores the cache as a vector searched linearly under one mutex. A counter stamps each use, and
 * when the cache is full the entry with the smallest stamp is overwritten.
 */
#include "verified_cache.h"

#include <algorithm>

namespace access_control {

bool VerifiedCache::contains(const Digest& pair) {
    const std::scoped_lock hold(lock_);
    const auto found = std::ranges::find(entries_, pair, &std::pair<Digest, std::uint64_t>::first);
    if (found == entries_.end()) return false;
    found->second = ++clock_;
    return true;
}

void VerifiedCache::add(const Digest& pair) {
    const std::scoped_lock hold(lock_);
    // A capacity of zero keeps nothing. A pair already present only gets a new stamp, so no pair
    // is ever stored twice.
    if (capacity_ == 0) return;
    if (const auto found = std::ranges::find(entries_, pair, &std::pair<Digest, std::uint64_t>::first);
        found != entries_.end()) {
        found->second = ++clock_;
        return;
    }
    if (entries_.size() < capacity_) {
        entries_.emplace_back(pair, ++clock_);
        return;
    }
    *std::ranges::min_element(entries_, {}, &std::pair<Digest, std::uint64_t>::second) = {pair, ++clock_};
}

} // namespace access_control
