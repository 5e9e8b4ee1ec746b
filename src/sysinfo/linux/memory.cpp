// Stands in for GlobalMemoryStatusEx: MemTotal and MemAvailable of /proc/meminfo (kB);
// the load is the whole-number percent in use, as dwMemoryLoad is.
#include "proc_files.h"

namespace sysinfo {

Result<MemoryStatus> parseMemInfo(std::string_view meminfo) {
    std::optional<std::uint64_t> total, available;
    forEachLine(meminfo, [&](std::string_view line) {
        const auto fields = splitFields(line);
        if (fields.size() < 2) return;
        if (fields[0] == "MemTotal:") total = parseUnsigned(fields[1]);
        else if (fields[0] == "MemAvailable:") available = parseUnsigned(fields[1]);
    });
    if (!total || *total == 0) return std::unexpected("/proc/meminfo: no MemTotal");
    if (!available) return std::unexpected("/proc/meminfo: no MemAvailable");
    MemoryStatus status{*total * 1024, std::min(*available, *total) * 1024, 0};
    const auto used = status.total - status.available;
    status.load = static_cast<std::uint32_t>((static_cast<double>(used) * 100 / static_cast<double>(status.total)) + 0.5);
    return status;
}

Result<MemoryStatus> memoryStatus(const System& system) {
    const auto text = readSystemFile(system, "/proc/meminfo");
    if (!text) return std::unexpected(text.error());
    return parseMemInfo(*text);
}

} // namespace sysinfo
