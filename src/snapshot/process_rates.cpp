/*
 * Turns two process listings into per-process rates. baselineOf reduces a listing to counters
 * sorted by pid and start stamp. processRatesBetween looks up each process of the later listing in
 * those counters by binary search, picks that process's interval, and derives its CPU share, byte
 * rates and memory share. A process that is absent from the baseline is compared against zeroed
 * counters dated at the baseline's time. The machine's busy share, less the sum of the process
 * shares, gives the CPU no listed process accounts for.
 */
#include "snapshot/process_rates.h"

#include "snapshot/rates.h"

#include <algorithm>
#include <tuple>

namespace snapshot {
namespace {

using Counters = ProcessBaseline::Counters;

// baselineOf sorts by this key and find searches by it, so the two must use the same key or
// lookups will miss.
auto keyOf(const Counters& counters) { return std::tuple(counters.pid, counters.startStamp); }

const Counters* find(const std::vector<Counters>& processes, const sysinfo::ProcessEntry& entry) {
    const auto key = std::tuple(entry.pid, entry.startStamp);
    // lower_bound returns the first element not below the key, so the equality test below tells a
    // real match from a neighbour; without one the result is null.
    const auto found = std::ranges::lower_bound(processes, key, {}, keyOf);
    return found != processes.end() && keyOf(*found) == key ? &*found : nullptr;
}

std::optional<double> byteRate(const std::optional<std::uint64_t>& before, const std::optional<std::uint64_t>& after,
                               double seconds) {
    // A counter read on only one side gives no rate, rather than treating the missing side as
    // zero.
    if (!before || !after) return std::nullopt;
    return perSecond(static_cast<double>(*before), static_cast<double>(*after), seconds);
}

} // namespace

std::optional<double> cpuSharePercent(double secondsBefore, double secondsAfter, double elapsedSeconds,
                                      std::uint32_t processors) {
    // Written as !(elapsed > 0) so that NaN is rejected along with zero and negative values.
    // Example: 1.0 s of CPU grown over 0.5 s on 4 processors gives 1 / (0.5 × 4) × 100 = 50.
    if (!(elapsedSeconds > 0) || processors == 0 || secondsAfter < secondsBefore) return std::nullopt;
    const double share = (secondsAfter - secondsBefore) / (elapsedSeconds * processors) * 100;
    // Example: 3 s of CPU over 1 s on 2 processors gives 150, which is reported as 100.
    return std::min(share, 100.0);
}

ProcessBaseline baselineOf(const sysinfo::ProcessListing& listing) {
    // The machine times are kept so the next call can give the machine's busy share over the same
    // interval.
    ProcessBaseline baseline{listing.taken, listing.machineTimes, {}};
    baseline.processes.reserve(listing.processes.size());
    // Unread counters are stored as 0 with their bit clear in the mask. Example: CPU and write
    // bytes read but not read bytes gives a mask of 1 | 4 = 5.
    for (const auto& entry : listing.processes)
        baseline.processes.push_back({entry.pid,
                                      static_cast<std::uint8_t>((entry.cpuSeconds ? Counters::hasCpu : 0) |
                                                                (entry.readBytes ? Counters::hasRead : 0) |
                                                                (entry.writeBytes ? Counters::hasWrite : 0)),
                                      entry.startStamp, entry.readAt, entry.cpuSeconds.value_or(0),
                                      entry.readBytes.value_or(0), entry.writeBytes.value_or(0)});
    // find relies on this order; a baseline left unsorted would make lookups miss processes that
    // are present.
    std::ranges::sort(baseline.processes, {}, keyOf);
    return baseline;
}

ProcessRates processRatesBetween(const ProcessBaseline& before, const sysinfo::ProcessListing& after) {
    ProcessRates rates;
    // The whole listing interval is used for processes new since the baseline and as the gate for
    // the machine share.
    rates.seconds = std::chrono::duration<double>(after.taken - before.taken).count();
    rates.processes.reserve(after.processes.size());
    double accounted = 0;
    for (const auto& now : after.processes) {
        const Counters* known = find(before.processes, now);
        // A process the earlier listing did not hold started since: everything it counted is new.
        const Counters started{now.pid, Counters::hasCpu | Counters::hasRead | Counters::hasWrite, now.startStamp,
                               before.taken, 0.0, 0, 0};
        const Counters& then = known != nullptr ? *known : started;
        // A known process is measured over the time between its own two readings. A new one is
        // measured from the baseline's time, matching the readAt of the zeroed counters.
        const double seconds =
            known != nullptr ? std::chrono::duration<double>(now.readAt - then.readAt).count() : rates.seconds;
        ProcessRate rate;
        // The same readAt means the later listing reused the earlier reading, so the difference
        // would be 0 over 0 seconds.
        if (known != nullptr && now.readAt == then.readAt) {
            // Not read again since: judged unchanged, so it spent nothing.
            if (now.cpuSeconds) rate.cpuPercent = 0;
            if (now.readBytes) rate.readBytesPerSecond = 0;
            if (now.writeBytes) rate.writeBytesPerSecond = 0;
        } else {
            // CPU share needs both readings; a process new since the baseline always has its CPU
            // bit set.
            if (then.cpu() && now.cpuSeconds)
                rate.cpuPercent = cpuSharePercent(then.cpuSeconds, *now.cpuSeconds, seconds, after.processors);
            rate.readBytesPerSecond = byteRate(then.read(), now.readBytes, seconds);
            rate.writeBytesPerSecond = byteRate(then.written(), now.writeBytes, seconds);
        }
        // The total must be positive, so an unknown or zero total leaves the share empty instead
        // of dividing by zero.
        if (now.memoryBytes && after.memoryTotal && *after.memoryTotal > 0)
            rate.memoryPercent = static_cast<double>(*now.memoryBytes) / static_cast<double>(*after.memoryTotal) * 100;
        // Processes without a CPU share add nothing to the sum.
        accounted += rate.cpuPercent.value_or(0);
        rates.processes.push_back(rate);
    }
    if (before.machineTimes && after.machineTimes && rates.seconds > 0) {
        rates.machineCpuPercent = busyShareBetween(*before.machineTimes, *after.machineTimes).percent;
        // Clamped at 0. Example: machine 40 % while the processes sum to 43 % gives 0, not −3.
        rates.unaccountedCpuPercent = std::max(0.0, *rates.machineCpuPercent - accounted);
    }
    return rates;
}

} // namespace snapshot
