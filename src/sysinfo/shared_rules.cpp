#include "sysinfo/counters.h"
#include "sysinfo/sysinfo.h"

namespace sysinfo {

CpuTimes cpuTimesOf(const Figures<CpuMode>& seconds) {
    const auto of = [&](CpuMode mode) { return seconds.has(mode) ? seconds[mode] : 0.0; };
    return CpuTimes{of(CpuMode::user) + of(CpuMode::nice),
                    of(CpuMode::system) + of(CpuMode::irq) + of(CpuMode::softirq) + of(CpuMode::steal),
                    of(CpuMode::idle) + of(CpuMode::iowait)};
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
