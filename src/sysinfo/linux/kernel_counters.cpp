// Stands in for nothing on Windows: the kernel's activity tables as the exporter reads them.
// /proc/loadavg (fs/proc/loadavg.c), /proc/pressure/* (kernel/sched/psi.c), /proc/vmstat
// (mm/vmstat.c) and /proc/sys/fs/file-nr (fs/file_table.c).
#include "counter_parsers.h"

#include <charconv>

namespace sysinfo {
namespace {

// Gives nothing when the index is past the last field or the field is no number, so a missing
// field and a bad one fail alike.
std::optional<double> numberAfter(const Fields& fields, std::size_t index) {
    return index < fields.size() ? parseNumber(fields[index]) : std::nullopt;
}

} // namespace

// std::from_chars must consume the whole, non-empty text: "1.5" gives 1.5, while "1.5 ", "" and an
// out-of-range value give nothing.
std::optional<double> parseNumber(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Result<LoadAverage> parseLoadAverage(std::string_view loadavg) {
    // Only the first line counts; for "0.52 0.58 0.59 3/1234 5678" the three averages are fields 0
    // to 2 and the task figure is field 3.
    const auto fields = splitFields(loadavg.substr(0, loadavg.find('\n')));
    const auto load1 = numberAfter(fields, 0), load5 = numberAfter(fields, 1), load15 = numberAfter(fields, 2);
    // "running/total" scheduling entities: the total is every process's threads.
    const auto slash = fields.size() > 3 ? fields[3].find('/') : std::string_view::npos;
    // The total after the slash is kept (1234 in "3/1234"); a fourth field without a slash, or no
    // fourth field, makes the whole reading malformed.
    const auto tasks = slash == std::string_view::npos ? std::nullopt : parseUnsigned(fields[3].substr(slash + 1));
    if (!load1 || !load5 || !load15 || !tasks) return std::unexpected("/proc/loadavg: malformed");
    return LoadAverage{*load1, *load5, *load15, static_cast<std::int64_t>(*tasks)};
}

// Each line's last field must be "total=<microseconds>"; lines without it, or with an unreadable
// figure, are skipped, and only the "some" and "full" lines set anything.
Result<void> parsePressure(std::string_view text, Stall waiting, Stall stalled, Figures<Stall>& out) {
    bool some = false;
    forEachLine(text, [&](std::string_view line) {
        const auto fields = splitFields(line);
        if (fields.empty() || !fields.back().starts_with("total=")) return;
        const auto micros = parseNumber(fields.back().substr(6));
        if (!micros) return;
        if (fields[0] == "some") {
            // Microseconds become seconds: total=2500000 sets 2.5.
            out.set(waiting, *micros / 1e6);
            some = true;
        } else if (fields[0] == "full") {
            out.set(stalled, *micros / 1e6);
        }
    });
    // A missing "full" line is no failure; a missing "some" line fails even if "full" already set
    // its figure in out.
    if (!some) return std::unexpected("pressure: no \"some\" line");
    return {};
}

// Only these seven names count; another name is ignored, and a name that is absent or has an
// unreadable value leaves its figure unset.
Figures<VmFigure> parseVmStat(std::string_view vmstat) {
    constexpr std::pair<std::string_view, VmFigure> wanted[] = {
        {"oom_kill", VmFigure::oomKill}, {"pgfault", VmFigure::pgfault}, {"pgmajfault", VmFigure::pgmajfault},
        {"pgpgin", VmFigure::pgpgin},    {"pgpgout", VmFigure::pgpgout}, {"pswpin", VmFigure::pswpin},
        {"pswpout", VmFigure::pswpout}};
    Figures<VmFigure> figures;
    forEachLine(vmstat, [&](std::string_view line) {
        const auto blank = line.find(' ');
        if (blank == std::string_view::npos) return;
        const auto name = line.substr(0, blank);
        for (const auto& [key, figure] : wanted) {
            if (name != key) continue;
            if (const auto value = parseNumber(line.substr(blank + 1))) figures.set(figure, *value);
        }
    });
    return figures;
}

// The first and third fields are the allocated and maximum counts; the middle one is never read.
Result<FileHandles> parseFileNr(std::string_view fileNr) {
    const auto fields = splitFields(fileNr.substr(0, fileNr.find('\n')));
    const auto allocated = numberAfter(fields, 0), maximum = numberAfter(fields, 2);
    if (!allocated || !maximum) return std::unexpected("/proc/sys/fs/file-nr: malformed");
    return FileHandles{*allocated, *maximum};
}

} // namespace sysinfo
