/*
 * Turns two readings of running counters into rates: a busy percent per processor from its mode
 * times, and bytes per second per interface and per disk, with each device matched by name or
 * number across the readings. ratesBetween hands each part that both readings hold to
 * processorRates, interfaceRates or diskRates. These look up each later device in the earlier
 * reading with find, then derive values through rateOf, perSecond and busyShareBetween. A missing
 * device, figure or elapsed time leaves the rate empty, not zero.
 */
#include "snapshot/rates.h"

#include <algorithm>

namespace snapshot {
namespace {

using sysinfo::CpuMode;
using sysinfo::DiskFigure;
using sysinfo::TrafficFigure;
using sysinfo::valueOf;

// Linear search for the first device whose member `field` equals `key`. With duplicate keys the
// first one wins, and a null result means the device is absent.
template <class Device, class Key>
const Device* find(const std::vector<Device>& devices, const Key& key, Key Device::*field) {
    const auto found = std::ranges::find(devices, key, field);
    return found == devices.end() ? nullptr : &*found;
}

template <class Field>
std::optional<double> rateOf(const sysinfo::Figures<Field>& before, const sysinfo::Figures<Field>& after, Field field,
                             double seconds) {
    if (!before.has(field) || !after.has(field)) return std::nullopt;
    return perSecond(before[field], after[field], seconds);
}

// Scales a 0..1 share to a percentage and clamps it to 0..100, so 1.2 becomes 100 and -0.1 becomes
// 0.
double percent(double share) { return std::clamp(share * 100, 0.0, 100.0); }

std::optional<double> busyPercent(const sysinfo::Figures<CpuMode>& before, const sysinfo::Figures<CpuMode>& after) {
    // A mode counted in only one of the two readings would make their sums differ by more than time.
    for (const auto mode : {CpuMode::user, CpuMode::nice, CpuMode::system, CpuMode::idle, CpuMode::iowait, CpuMode::irq,
                            CpuMode::softirq, CpuMode::steal})
        if (before.has(mode) != after.has(mode)) return std::nullopt;
    return busyShareBetween(sysinfo::cpuTimesOf(before), sysinfo::cpuTimesOf(after)).ifMeasured();
}

} // namespace

std::optional<double> perSecond(double before, double after, double seconds) {
    // The negated test also rejects NaN seconds, and a counter that went back yields nothing.
    // Example: 1000 then 3000 over 2 seconds gives 1000 per second.
    if (!(seconds > 0) || after < before) return std::nullopt;
    return (after - before) / seconds;
}

BusyShare busyShareBetween(const sysinfo::CpuTimes& before, const sysinfo::CpuTimes& after) {
    // Only system, user and idle enter the whole, and busy is the whole minus idle. Example: user
    // 100, system 50 and idle 850 give a total of 1000 and a busy time of 150.
    const double totalBefore = (before.system + before.user) + before.idle, busyBefore = totalBefore - before.idle;
    const double totalAfter = (after.system + after.user) + after.idle, busyAfter = totalAfter - after.idle;
    // Measured needs none of the three counts to shrink and the whole to grow; the percent below
    // is filled in either way.
    const bool measured = after.user >= before.user && after.system >= before.system && after.idle >= before.idle &&
                          totalAfter > totalBefore;
    if (busyAfter <= busyBefore) return {0, measured};
    if (totalAfter <= totalBefore) return {100, measured};
    // Continuing the example: user 160, system 70 and idle 870 later give a total of 1100 and a
    // busy time of 230. That is a busy growth of 80 over a whole growth of 100, or 80 percent.
    return {percent((busyAfter - busyBefore) / (totalAfter - totalBefore)), measured};
}

std::vector<ProcessorRate> processorRates(const std::vector<sysinfo::ProcessorTimes>& before,
                                          const std::vector<sysinfo::ProcessorTimes>& after) {
    std::vector<ProcessorRate> rates;
    rates.reserve(after.size());
    for (const auto& now : after) {
        // Processors are matched by number, not position, so one absent from the earlier reading
        // gets no busy percent.
        const auto* then = find(before, now.cpu, &sysinfo::ProcessorTimes::cpu);
        rates.push_back({now.cpu, then != nullptr ? busyPercent(then->seconds, now.seconds) : std::nullopt});
    }
    return rates;
}

std::vector<InterfaceRate> interfaceRates(const std::vector<sysinfo::InterfaceTraffic>& before,
                                          const std::vector<sysinfo::InterfaceTraffic>& after, double seconds) {
    std::vector<InterfaceRate> rates;
    rates.reserve(after.size());
    for (const auto& now : after) {
        InterfaceRate rate{now.device, {}, {}};
        if (const auto* then = find(before, now.device, &sysinfo::InterfaceTraffic::device)) {
            rate.receiveBytesPerSecond = rateOf(then->figures, now.figures, TrafficFigure::receiveBytes, seconds);
            rate.transmitBytesPerSecond = rateOf(then->figures, now.figures, TrafficFigure::transmitBytes, seconds);
        }
        rates.push_back(std::move(rate));
    }
    return rates;
}

std::vector<DiskRate> diskRates(const std::vector<sysinfo::DiskStats>& before, const std::vector<sysinfo::DiskStats>& after,
                                double seconds) {
    std::vector<DiskRate> rates;
    rates.reserve(after.size());
    for (const auto& now : after) {
        DiskRate rate{now.device, {}, {}, {}};
        if (const auto* then = find(before, now.device, &sysinfo::DiskStats::device)) {
            rate.readBytesPerSecond = rateOf(then->figures, now.figures, DiskFigure::readBytes, seconds);
            rate.writeBytesPerSecond = rateOf(then->figures, now.figures, DiskFigure::writtenBytes, seconds);
            // I/O seconds gained per elapsed second is the fraction of time busy: 1.5 s over 2 s
            // gives 0.75, shown as 75 percent.
            if (const auto busy = rateOf(then->figures, now.figures, DiskFigure::ioSeconds, seconds))
                rate.busyPercent = percent(*busy);
        }
        rates.push_back(std::move(rate));
    }
    return rates;
}

CounterRates ratesBetween(const sysinfo::CounterReading& before, const sysinfo::CounterReading& after) {
    CounterRates rates;
    // Elapsed time comes from the readings' own timestamps. A later reading stamped earlier gives
    // negative seconds, which perSecond turns into no rate.
    const double seconds = std::chrono::duration<double>(after.taken - before.taken).count();
    // A part is used only when both readings hold it; otherwise its vector stays empty.
    if (const auto *then = valueOf(before.kernel), *now = valueOf(after.kernel); then && now)
        rates.processors = processorRates(then->processors, now->processors);
    if (const auto *then = valueOf(before.traffic), *now = valueOf(after.traffic); then && now)
        rates.interfaces = interfaceRates(*then, *now, seconds);
    if (const auto *then = valueOf(before.disks), *now = valueOf(after.disks); then && now)
        rates.disks = diskRates(*then, *now, seconds);
    return rates;
}

} // namespace snapshot
