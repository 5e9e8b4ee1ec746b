#pragma once
// One point of the history from two readings of the machine's counters and a process listing with
// its rates: the CPU share in total and per processor, memory and swap in use, the system disk's
// use, the load averages, bytes per second per interface and per disk with the disks' busy share,
// and the three busiest programs by CPU, memory and I/O. A figure either reading lacks, or a
// rate that a counter going back denies, is left out of the point rather than shown as 0.
#include "snapshot/history_rings.h"
#include "snapshot/process_rates.h"
#include "sysinfo/counters.h"
#include "sysinfo/process_list.h"

#include <chrono>
#include <optional>
#include <string_view>

namespace snapshot {

struct HistoryInputs {
    const sysinfo::CounterReading& before;
    const sysinfo::CounterReading& after;
    // The listing taken with `after`, and its rates against the sampler's own previous listing.
    const sysinfo::ProcessListing* listing = nullptr;
    const ProcessRates* processRates = nullptr;
    std::optional<double> systemDiskUsedPercent;
    std::chrono::system_clock::time_point wall; // when `after` was taken, on the wall clock
};

HistorySample historySampleOf(const HistoryInputs& inputs);

// Whether an interface's traffic counts in the machine's network total: loopback carries no
// traffic of the machine's own, and a virtual interface (a bridge, a container's veth, a tunnel, a
// bond) carries traffic that a physical interface counts as well. Judged by name.
bool countsInNetworkTotal(std::string_view device);

} // namespace snapshot
