/*
 * Answers each SID at once from a cache, which one background thread fills by looking up queued
 * SIDs one at a time.
 */
#include "account_names.h"

namespace sysinfo {

std::string AccountNames::shown(const std::string& sidText) {
    const std::scoped_lock guard(lock_);
    const auto [found, added] = names_.try_emplace(sidText);
    // A SID met before shows its name, or its own text while its lookup is pending or it has no
    // name.
    if (!added) return found->second.value_or(sidText);
    waiting_.push_back(sidText);
    if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token stop) { lookUpQueued(stop); });
    queued_.notify_one();
    return sidText;
}

void AccountNames::lookUpQueued(std::stop_token stop) {
    std::unique_lock guard(lock_);
    // The wait returns false once a stop is requested, which ends the loop.
    while (queued_.wait(guard, stop, [this] { return !waiting_.empty(); })) {
        const auto sidText = std::move(waiting_.front());
        waiting_.pop_front();
        guard.unlock();
        auto name = lookup_(sidText); // the slow part, holding nothing
        guard.lock();
        names_[sidText] = std::move(name);
    }
}

} // namespace sysinfo
