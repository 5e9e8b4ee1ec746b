/*
 * Caches the processor descriptors under a mutex held across the query. Concurrent callers wait
 * for one answer, and only a successful, non-empty answer is kept.
 */
#include "snapshot/processor_facts.h"

namespace snapshot {

sysinfo::Result<std::vector<sysinfo::ProcessorDescriptor>> ProcessorFacts::get(const sysinfo::System& system) {
    const std::scoped_lock held(lock_);
    if (known_) return *known_;
    auto descriptors = sysinfo::processorDescriptors(system);
    if (descriptors && !descriptors->empty()) known_ = *descriptors;
    return descriptors;
}

} // namespace snapshot
