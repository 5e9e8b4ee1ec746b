// /proc/meminfo (fs/proc/meminfo.c), read once for both endpoints: every line, kB figures as bytes.
// Stands in for GlobalMemoryStatusEx: MemTotal and MemAvailable; the load is the whole-number
// percent in use, as dwMemoryLoad is.
#include "counter_parsers.h"

namespace sysinfo {

// Each line is "Name: value" with an optional "kB": "MemTotal: 16384 kB" becomes MemTotal,
// 16777216 bytes, flagged as kilobytes, while "HugePages_Total: 0" keeps its count as is. A line
// of fewer than two fields is skipped; the first line without a colon or a whole-number value
// stops parsing and names itself in the error.
Result<std::vector<MemoryField>> parseMemoryFields(std::string_view meminfo) {
    std::vector<MemoryField> fields;
    fields.reserve(64);
    std::optional<std::string> malformed;
    forEachLine(meminfo, [&](std::string_view line) {
        const auto parts = splitFields(line);
        if (parts.size() < 2 || malformed) return;
        const auto value = parseUnsigned(parts[1]);
        if (!value || !parts[0].ends_with(':')) {
            malformed = std::string(parts[0]);
            return;
        }
        const bool kilobytes = parts.size() > 2 && parts[2] == "kB";
        fields.push_back({std::string(parts[0].substr(0, parts[0].size() - 1)),
                          static_cast<double>(*value) * (kilobytes ? 1024 : 1), kilobytes});
    });
    if (malformed) return std::unexpected("/proc/meminfo: malformed line " + *malformed);
    if (fields.empty()) return std::unexpected("/proc/meminfo: empty");
    return fields;
}

Result<MemoryStatus> memoryStatusOf(const std::vector<MemoryField>& fields) {
    std::optional<double> total, available;
    for (const auto& field : fields) {
        if (field.name == "MemTotal") total = field.value;
        else if (field.name == "MemAvailable") available = field.value;
    }
    // A zero total is refused as missing, which keeps the load's division below from dividing by
    // zero.
    if (!total || *total == 0) return std::unexpected("/proc/meminfo: no MemTotal");
    if (!available) return std::unexpected("/proc/meminfo: no MemAvailable");
    // Available is capped at total so the unsigned used = total − available cannot wrap.
    MemoryStatus status{static_cast<std::uint64_t>(*total), static_cast<std::uint64_t>(std::min(*available, *total)), 0};
    const auto used = status.total - status.available;
    // Rounded to the nearest whole percent: 3 of 16 GiB in use is 18.75, which gives 19.
    status.load = static_cast<std::uint32_t>((static_cast<double>(used) * 100 / static_cast<double>(status.total)) + 0.5);
    return status;
}

Result<MemoryStatus> memoryStatus(const System& system) {
    const auto text = readSystemFile(system, "/proc/meminfo");
    if (!text) return std::unexpected(text.error());
    const auto fields = parseMemoryFields(*text);
    if (!fields) return std::unexpected(fields.error());
    return memoryStatusOf(*fields);
}

} // namespace sysinfo
