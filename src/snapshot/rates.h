#pragma once
// Rates from two readings of the same running totals: busy share per processor, bytes per second
// per interface and per disk. A counter that went back (a reset, a wrap, a device replaced under
// the same name) or a device found in only one reading gives no rate: never a negative figure or a
// spike. Pure functions, shared by every view that shows a rate.
#include "sysinfo/counters.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace snapshot {

// How much a running total grew per second; nothing when it went back or no time passed.
std::optional<double> perSecond(double before, double after, double seconds);

// The busy share of the processors' time between two readings, the one formula of every view.
// `percent` is 0..100 whatever the readings: 0 when the busy time did not grow, 100 when it grew
// and the whole did not. `measured` holds when no count went back and some time was counted, so
// a view that would rather leave a point out than show such an edge (the history) can.
struct BusyShare {
    double percent = 0;
    bool measured = false;
    std::optional<double> ifMeasured() const { return measured ? std::optional(percent) : std::nullopt; }
};

BusyShare busyShareBetween(const sysinfo::CpuTimes& before, const sysinfo::CpuTimes& after);

struct ProcessorRate {
    unsigned cpu = 0;
    std::optional<double> busyPercent; // 0..100
};

struct InterfaceRate {
    std::string device;
    std::optional<double> receiveBytesPerSecond, transmitBytesPerSecond;
};

struct DiskRate {
    std::string device;
    std::optional<double> readBytesPerSecond, writeBytesPerSecond;
    std::optional<double> busyPercent; // share of the time with I/O in flight, 0..100
};

// One entry per device of the later reading, in its order.
std::vector<ProcessorRate> processorRates(const std::vector<sysinfo::ProcessorTimes>& before,
                                          const std::vector<sysinfo::ProcessorTimes>& after);
std::vector<InterfaceRate> interfaceRates(const std::vector<sysinfo::InterfaceTraffic>& before,
                                          const std::vector<sysinfo::InterfaceTraffic>& after, double seconds);
std::vector<DiskRate> diskRates(const std::vector<sysinfo::DiskStats>& before, const std::vector<sysinfo::DiskStats>& after,
                                double seconds);

// The rates between two readings of the machine's counters, over the time between them; a part
// either reading could not take gives no entries.
struct CounterRates {
    std::vector<ProcessorRate> processors;
    std::vector<InterfaceRate> interfaces;
    std::vector<DiskRate> disks;
};

CounterRates ratesBetween(const sysinfo::CounterReading& before, const sysinfo::CounterReading& after);

} // namespace snapshot
