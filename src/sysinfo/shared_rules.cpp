#include "sysinfo/counters.h"
#include "sysinfo/sysinfo.h"

#include <algorithm>

namespace sysinfo {

double cpuPercentBetween(const CpuTimes& first, const CpuTimes& second) {
    const double total1 = (first.system + first.user) + first.idle;
    const double busy1 = total1 - first.idle;
    const double total2 = (second.system + second.user) + second.idle;
    const double busy2 = total2 - second.idle;
    if (busy2 <= busy1) return 0;
    if (total2 <= total1) return 100;
    return std::min(std::max((busy2 - busy1) / (total2 - total1) * 100, 0.0), 100.0);
}

VolumeUsage usageFrom(std::uint64_t total, std::uint64_t free) {
    VolumeUsage usage{total, free, total - free, 0};
    if (total != 0)
        usage.usedPercent = (static_cast<double>(total) - static_cast<double>(free)) / static_cast<double>(total) * 100;
    return usage;
}

std::int64_t socketsIn(const std::vector<NamedFigure>& sockstat) {
    double sockets = 0;
    for (const auto& [name, value] : sockstat) {
        if (name == "TCP_inuse" || name == "TCP_tw" || name == "UDP_inuse" || name == "TCP6_inuse" || name == "UDP6_inuse")
            sockets += value;
    }
    return static_cast<std::int64_t>(sockets);
}

} // namespace sysinfo
