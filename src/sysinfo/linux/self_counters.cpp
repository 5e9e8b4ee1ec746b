// /proc/self/stat (fs/proc/array.c), /proc/self/limits (fs/proc/base.c) and /proc/self/fd.
// This process as the Prometheus client libraries report it: /proc/self/stat (CPU seconds in
// USER_HZ ticks, virtual size, resident pages, start in ticks after boot), /proc/self/limits for
// the descriptor limit, and the entries of /proc/self/fd.
#include "counter_parsers.h"

#include <algorithm>

namespace sysinfo {

Result<void> parseSelfStat(std::string_view stat, double bootTime, double pageSize, Figures<SelfFigure>& out) {
    // The command name may hold blanks and parentheses; the fields start after its last ")".
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::unexpected("stat: no command name");
    const auto fields = splitFields(stat.substr(close + 1, stat.find('\n', close) - close - 1));
    // state is field 3 of the file, the first here: utime 14, stime 15, starttime 22, vsize 23, rss 24.
    if (fields.size() < 22) return std::unexpected("stat: too few fields");
    const auto utime = parseNumber(fields[11]), stime = parseNumber(fields[12]), start = parseNumber(fields[19]),
               vsize = parseNumber(fields[20]), rss = parseNumber(fields[21]);
    if (!utime || !stime || !start || !vsize || !rss) return std::unexpected("stat: malformed figures");
    out.set(SelfFigure::cpuSeconds, (*utime + *stime) / userHz);
    out.set(SelfFigure::virtualBytes, *vsize);
    out.set(SelfFigure::residentBytes, *rss * pageSize);
    if (bootTime > 0) out.set(SelfFigure::startTime, bootTime + *start / userHz);
    return {};
}

std::optional<double> parseOpenFilesLimit(std::string_view limits) {
    std::optional<double> soft;
    forEachLine(limits, [&](std::string_view line) {
        if (!line.starts_with("Max open files")) return;
        const auto fields = splitFields(line.substr(14));
        if (fields.empty()) return;
        soft = fields[0] == "unlimited" ? std::optional(unlimitedOpenFiles) : parseNumber(fields[0]);
    });
    return soft;
}

} // namespace sysinfo
