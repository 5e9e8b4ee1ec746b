#pragma once
// The (user, password) pairs found good, kept as salted digests so that a dashboard asking every
// 3 s pays bcrypt once per file, not once per request. A failure is never kept: it could only
// push good pairs out. Bounded: the pair used least recently leaves first.
#include "digest.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace access_control {

class VerifiedCache {
public:
    explicit VerifiedCache(std::size_t capacity = 64) : capacity_(capacity) {}

    // Also marks the pair as just used.
    bool contains(const Digest& pair);
    void add(const Digest& pair);

private:
    std::mutex lock_;
    std::size_t capacity_;
    std::uint64_t clock_ = 0;
    std::vector<std::pair<Digest, std::uint64_t>> entries_; // with when each was last used
};

} // namespace access_control
