#pragma once
// Rates of each process between two listings, in the spirit of rates.h: a process is the same one
// only under the same pid and start stamp, so a reused pid never inherits another program's
// counters; a counter that went back gives no rate. A process missing from the earlier listing
// started since, so all its counters grew within the interval. Each process's rates run over the
// time between its own two readings (a process that has not run is read as of the listing that
// found so, and its rates are 0).
#include "sysinfo/process_list.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace snapshot {

// What the next listing's rates need of one listing: per process its key and running totals, a
// few dozen bytes where the listing itself holds names and command lines. Each consumer of listings
// keeps its own, so one taking a listing never moves another's interval.
struct ProcessBaseline {
    // Plain figures and a mask of those read, not optionals: 48 bytes instead of 72.
    struct Counters {
        static constexpr std::uint8_t hasCpu = 1, hasRead = 2, hasWrite = 4;
        std::uint32_t pid = 0;
        std::uint8_t present = 0;
        std::uint64_t startStamp = 0;
        std::chrono::steady_clock::time_point readAt;
        double cpuSeconds = 0;
        std::uint64_t readBytes = 0, writeBytes = 0;

        std::optional<double> cpu() const { return present & hasCpu ? std::optional(cpuSeconds) : std::nullopt; }
        std::optional<std::uint64_t> read() const { return present & hasRead ? std::optional(readBytes) : std::nullopt; }
        std::optional<std::uint64_t> written() const {
            return present & hasWrite ? std::optional(writeBytes) : std::nullopt;
        }
    };
    std::chrono::steady_clock::time_point taken;
    std::optional<sysinfo::CpuTimes> machineTimes;
    std::vector<Counters> processes; // by pid, then start stamp
};

ProcessBaseline baselineOf(const sysinfo::ProcessListing& listing);

struct ProcessRate {
    std::optional<double> cpuPercent;    // share of the whole machine, 0..100
    std::optional<double> memoryPercent; // of the machine's memory
    std::optional<double> readBytesPerSecond, writeBytesPerSecond;
};

struct ProcessRates {
    double seconds = 0;                    // between the two listings
    std::vector<ProcessRate> processes;    // one per process of the later listing, in its order
    std::optional<double> machineCpuPercent;     // the machine's busy share over the same interval
    std::optional<double> unaccountedCpuPercent; // what no listed process accounts for, at least 0
};

// CPU time grown between two readings as a share of the whole machine over the time between them,
// as Task Manager shows it: one busy thread on a 2-core machine is 50. Nothing when the time went
// back (another process behind the same key would be a fault upstream) or no time passed; at most 100.
std::optional<double> cpuSharePercent(double secondsBefore, double secondsAfter, double elapsedSeconds,
                                      std::uint32_t processors);

ProcessRates processRatesBetween(const ProcessBaseline& before, const sysinfo::ProcessListing& after);

} // namespace snapshot
