#pragma once
// The processor descriptors, asked once per process: the packages, their logical processors and
// their rated clock stay the same while the machine runs, and the query is the dearest of a
// snapshot's (WMI's Win32_Processor on Windows, /proc/cpuinfo and sysfs on Linux). A query that
// fails is asked again by the next snapshot, so its failure is logged each time as before.
#include "sysinfo/sysinfo.h"

#include <mutex>
#include <optional>
#include <vector>

namespace snapshot {

class ProcessorFacts {
public:
    // The first answer that names at least one processor, kept; until then the OS's answer.
    // Concurrent callers wait for one query rather than making their own.
    sysinfo::Result<std::vector<sysinfo::ProcessorDescriptor>> get(const sysinfo::System& system);

private:
    std::mutex lock_;
    std::optional<std::vector<sysinfo::ProcessorDescriptor>> known_;
};

} // namespace snapshot
