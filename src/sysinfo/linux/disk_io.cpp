// Stands in for IOCTL_DISK_PERFORMANCE on each fixed drive: /proc/diskstats for whole disks
// (those in /sys/block), skipping partitions, loop, RAM, zram, optical and removable devices, and
// stacked devices (device-mapper, md) whose I/O their member disks already count.
// Sectors are 512 bytes whatever the disk's own sector size; milliseconds become whole seconds.
#include "counter_parsers.h"

namespace sysinfo {
namespace {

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
    auto& kinds = heldDiskKinds(system);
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

std::vector<DiskStatsLine> parseDiskStats(std::string_view diskstats) {
    std::vector<DiskStatsLine> lines;
    forEachLine(diskstats, [&](std::string_view line) {
        // major minor name reads merged sectors ms writes merged sectors ms ...
        const auto fields = splitFields(line);
        if (fields.size() < 11) return;
        std::uint64_t value[8] = {};
        for (std::size_t i = 0; i < 8; ++i) {
            const auto parsed = parseUnsigned(fields[3 + i]);
            if (!parsed) return;
            value[i] = *parsed;
        }
        lines.push_back({std::string(fields[2]),
                         {value[0], value[4], value[2] * 512, value[6] * 512, value[3] / 1000, value[7] / 1000}});
    });
    return lines;
}

Result<std::vector<DiskCounters>> diskCounters(const System& system) {
    const auto text = readSystemFile(system, "/proc/diskstats");
    if (!text) return std::unexpected(text.error());
    std::vector<DiskCounters> disks;
    for (auto& line : parseDiskStats(*text)) {
        if (isFixedWholeDisk(system, line.name)) disks.push_back(line.counters);
    }
    return disks;
}

} // namespace sysinfo
