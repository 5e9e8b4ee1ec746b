// Stands in for GetSystemTimes: the aggregate "cpu" line of /proc/stat, in USER_HZ ticks.
// user = user + nice; system = system + irq + softirq + steal; idle = idle + iowait
// (guest time is already inside user and nice).
#include "proc_files.h"

namespace sysinfo {
namespace {

// USER_HZ is 100 on every Linux ABI; only ratios of these times are ever used.
constexpr double ticksPerSecond = 100;

} // namespace

Result<CpuTimes> parseCpuTimes(std::string_view procStat) {
    std::optional<CpuTimes> times;
    forEachLine(procStat, [&](std::string_view line) {
        if (times || !line.starts_with("cpu ")) return;
        const auto fields = splitFields(line.substr(4));
        if (fields.size() < 4) return;
        double tick[8] = {};
        for (std::size_t i = 0; i < fields.size() && i < 8; ++i) {
            const auto value = parseUnsigned(fields[i]);
            if (!value) return;
            tick[i] = static_cast<double>(*value) / ticksPerSecond;
        }
        times = CpuTimes{tick[0] + tick[1], tick[2] + tick[5] + tick[6] + tick[7], tick[3] + tick[4]};
    });
    if (!times) return std::unexpected("/proc/stat: no aggregate cpu line");
    return *times;
}

Result<CpuTimes> readCpuTimes(const System& system) {
    const auto text = readSystemFile(system, "/proc/stat");
    if (!text) return std::unexpected(text.error());
    return parseCpuTimes(*text);
}

} // namespace sysinfo
