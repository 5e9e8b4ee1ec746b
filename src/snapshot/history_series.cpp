/*
 * Maps each series kind to its name and unit through one table, and reads a series name back into
 * a kind, a device and a unit. `seriesName` builds the name from a kind, and `describeSeries`
 * reverses it by scanning the table in order.
 */
#include "snapshot/history_series.h"

#include <algorithm>
#include <array>

namespace snapshot {
namespace {

constexpr std::array<SeriesKindEntry, 13> kinds{{
    {SeriesKind::cpu, "cpu", "percent"},
    {SeriesKind::memoryUsed, "memory.used", "bytes"},
    {SeriesKind::memoryPercent, "memory.percent", "percent"},
    {SeriesKind::swapUsed, "swap.used", "bytes"},
    {SeriesKind::systemDiskPercent, "disk.system", "percent"},
    {SeriesKind::load1, "load1", "load"},
    {SeriesKind::load5, "load5", "load"},
    {SeriesKind::load15, "load15", "load"},
    {SeriesKind::netReceive, "net.rx", "bytes/s"},
    {SeriesKind::netTransmit, "net.tx", "bytes/s"},
    {SeriesKind::diskRead, "disk.read", "bytes/s"},
    {SeriesKind::diskWrite, "disk.write", "bytes/s"},
    {SeriesKind::diskBusy, "disk.busy", "percent"},
}};

// Precondition: every SeriesKind has an entry in `kinds`. The search runs over the 13 entries each
// time it is called.
const SeriesKindEntry& entryOf(SeriesKind kind) {
    return *std::ranges::find(kinds, kind, &SeriesKindEntry::kind);
}

} // namespace

std::span<const SeriesKindEntry> seriesKinds() { return kinds; }

std::string seriesName(SeriesKind kind, std::string_view device) {
    std::string name(entryOf(kind).name);
    if (!device.empty()) {
        name += '.';
        name += device;
    }
    return name;
}

std::optional<SeriesDescription> describeSeries(std::string_view name) {
    for (const auto& entry : kinds) {
        if (name == entry.name) return SeriesDescription{entry.name, {}, entry.unit};
        // At least one device character must follow the dot. For example, "cpu.3" (size 5 > 3 + 1,
        // prefix "cpu", '.' at index 3) gives device "3". "cpu." is not > 4 long, so it matches no
        // kind and ends as nullopt.
        if (name.size() > entry.name.size() + 1 && name.starts_with(entry.name) && name[entry.name.size()] == '.')
            return SeriesDescription{entry.name, name.substr(entry.name.size() + 1), entry.unit};
    }
    return std::nullopt;
}

} // namespace snapshot
