/*
 * Holds the arithmetic both OS implementations share: folding per-mode CPU seconds into user,
 * system and idle, computing volume usage from total and free bytes, totalling sockets from
 * sockstat figures, and quoting text in Go's %q manner for error messages.
 */
#include "quote_text.h"
#include "sysinfo/counters.h"
#include "sysinfo/sysinfo.h"

namespace sysinfo {

CpuTimes cpuTimesOf(const Figures<CpuMode>& seconds) {
    // A mode the OS did not report counts as 0; steal counts as system time and iowait as idle
    // time.
    const auto of = [&](CpuMode mode) { return seconds.has(mode) ? seconds[mode] : 0.0; };
    return CpuTimes{of(CpuMode::user) + of(CpuMode::nice),
                    of(CpuMode::system) + of(CpuMode::irq) + of(CpuMode::softirq) + of(CpuMode::steal),
                    of(CpuMode::idle) + of(CpuMode::iowait)};
}

VolumeUsage usageFrom(std::uint64_t total, std::uint64_t free) {
    VolumeUsage usage{total, free, total - free, 0};
    // For example, total 200 and free 50 give 75 %; the percent is computed in double.
    if (total != 0)
        usage.usedPercent = (static_cast<double>(total) - static_cast<double>(free)) / static_cast<double>(total) * 100;
    return usage;
}

std::int64_t socketsIn(const std::vector<NamedFigure>& sockstat) {
    double sockets = 0;
    for (const auto& [name, value] : sockstat) {
        // Only these five in-use and time-wait counts are summed; any other sockstat name is
        // ignored, and the sum is truncated to whole sockets.
        if (name == "TCP_inuse" || name == "TCP_tw" || name == "UDP_inuse" || name == "TCP6_inuse" || name == "UDP6_inuse")
            sockets += value;
    }
    return static_cast<std::int64_t>(sockets);
}

std::string quoteText(std::string_view text) {
    constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Other control bytes become two-digit hex, so byte 1 becomes \x01; bytes at 0x80 and
            // above pass through unchanged.
            if (c < 0x20 || c == 0x7f) {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

} // namespace sysinfo
