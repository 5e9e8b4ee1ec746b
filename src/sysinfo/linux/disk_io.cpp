// /proc/diskstats (block/genhd.c), read once for both endpoints: every column the kernel has (11,
// 15 or 17 after the name), for whole disks (those in /sys/block), skipping partitions, loop, RAM,
// zram, optical and removable devices, and stacked devices (device-mapper, md) whose I/O their
// member disks already count. Sectors are 512 bytes whatever the disk's own sector size.
// Stands in for IOCTL_DISK_PERFORMANCE: per fixed drive for the dashboard (milliseconds as whole
// seconds), per physical disk for the scrape.
#include "counter_parsers.h"
#include "facility_state.h"

#include <chrono>
#include <map>
#include <mutex>

namespace sysinfo {
namespace {

// Whether each device of /proc/diskstats is a fixed whole disk, by name, as a look at most a minute
// old found: what a device is stays for its life, and each look costs seven calls per disk.
struct DiskKinds {
    std::mutex lock;
    std::map<std::string, bool, std::less<>> fixedWholeDisk;
    std::chrono::steady_clock::time_point looked;
};

constexpr double sectorBytes = 512, millisecond = 0.001;

// Column after the name, its figure and its scale.
struct Column {
    DiskFigure figure;
    double scale;
};
constexpr Column columns[] = {{DiskFigure::readsCompleted, 1},
                              {DiskFigure::readsMerged, 1},
                              {DiskFigure::readBytes, sectorBytes},
                              {DiskFigure::readSeconds, millisecond},
                              {DiskFigure::writesCompleted, 1},
                              {DiskFigure::writesMerged, 1},
                              {DiskFigure::writtenBytes, sectorBytes},
                              {DiskFigure::writeSeconds, millisecond},
                              {DiskFigure::ioNow, 1},
                              {DiskFigure::ioSeconds, millisecond},
                              {DiskFigure::ioWeightedSeconds, millisecond},
                              {DiskFigure::discardsCompleted, 1},
                              {DiskFigure::discardsMerged, 1},
                              {DiskFigure::discardedSectors, 1},
                              {DiskFigure::discardSeconds, millisecond},
                              {DiskFigure::flushRequests, 1},
                              {DiskFigure::flushSeconds, millisecond}};


bool isVirtualName(std::string_view name) {
    for (std::string_view prefix : {"loop", "ram", "zram", "sr", "fd"}) {
        if (name.starts_with(prefix)) return true;
    }
    return false;
}

bool hasEntries(const std::string& folder) {
    bool any = false;
    forEachEntryName(folder, [&](std::string_view) { any = true; });
    return any;
}

bool looksFixedWholeDisk(const System& system, std::string name) {
    if (isVirtualName(name)) return false;
    for (auto& c : name) {
        if (c == '/') c = '!'; // sysfs spells "cciss/c0d0" as "cciss!c0d0"
    }
    const std::string block = "/sys/block/" + name;
    // A partition has no folder there, so no removable file either.
    const auto removable = readSystemFile(system, block + "/removable");
    if (!removable || removable->starts_with("1")) return false;
    // Only stacked devices have member disks listed under slaves.
    return !hasEntries(underRoot(system, block + "/slaves"));
}

} // namespace

// A device seen for the first time is looked at once; all are looked at again after a minute, so
// a name given to another device (a stick pulled and another plugged in) is right within it.
bool isFixedWholeDisk(const System& system, const std::string& name) {
    constexpr auto lookAgainAfter = std::chrono::minutes(1);
    auto& kinds = facilityState<DiskKinds>(system);
    const std::scoped_lock looking(kinds.lock);
    const auto now = std::chrono::steady_clock::now();
    if (now - kinds.looked >= lookAgainAfter) {
        kinds.fixedWholeDisk.clear();
        kinds.looked = now;
    }
    if (const auto known = kinds.fixedWholeDisk.find(name); known != kinds.fixedWholeDisk.end()) return known->second;
    const bool fixed = looksFixedWholeDisk(system, name);
    kinds.fixedWholeDisk.emplace(name, fixed);
    return fixed;
}

std::vector<DiskStats> parseDiskStatsFigures(std::string_view diskstats) {
    std::vector<DiskStats> disks;
    forEachLine(diskstats, [&](std::string_view line) {
        const auto fields = splitFields(line);
        if (fields.size() < 14) return; // major minor name and at least the 11 classic columns
        DiskStats disk{std::string(fields[2]), {}};
        for (std::size_t i = 0; i < std::size(columns) && i + 3 < fields.size(); ++i) {
            const auto value = parseUnsigned(fields[i + 3]);
            if (!value) return;
            disk.figures.set(columns[i].figure, static_cast<double>(*value) * columns[i].scale);
        }
        disks.push_back(std::move(disk));
    });
    return disks;
}

DiskCounters diskCountersOf(const DiskStats& disk) {
    const auto count = [&](DiskFigure figure) { return wholeCount(disk.figures[figure]); };
    return {count(DiskFigure::readsCompleted), count(DiskFigure::writesCompleted), count(DiskFigure::readBytes),
            count(DiskFigure::writtenBytes),   count(DiskFigure::readSeconds),     count(DiskFigure::writeSeconds)};
}

Result<std::vector<DiskStats>> readFixedDisks(const System& system) {
    const auto text = readSystemFile(system, "/proc/diskstats");
    if (!text) return std::unexpected(text.error());
    auto disks = parseDiskStatsFigures(*text);
    std::erase_if(disks, [&](const DiskStats& disk) { return !isFixedWholeDisk(system, disk.device); });
    return disks;
}

Result<std::vector<DiskCounters>> diskCounters(const System& system) {
    const auto disks = readFixedDisks(system);
    if (!disks) return std::unexpected(disks.error());
    std::vector<DiskCounters> counters;
    counters.reserve(disks->size());
    for (const auto& disk : *disks) counters.push_back(diskCountersOf(disk));
    return counters;
}

} // namespace sysinfo
