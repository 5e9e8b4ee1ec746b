// One scrape's reading on Linux: each table read once (the processor times and the kernel's
// counters share /proc/stat, the load and the thread total share /proc/loadavg), each part timed.
#include "counter_parsers.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace sysinfo {
namespace {

// Parses the file's text with the parser, or hands on the read's error.
template <class Parse>
auto parsed(const System& system, std::string_view path, Parse parse) -> decltype(parse(std::string_view())) {
    const auto text = readSystemFile(system, path);
    if (!text) return std::unexpected(text.error());
    return parse(*text);
}

Result<Figures<Stall>> readPressure(const System& system) {
    Figures<Stall> stalls;
    constexpr std::tuple<std::string_view, Stall, Stall> files[] = {
        {"/proc/pressure/cpu", Stall::cpuWaiting, Stall::cpuStalled},
        {"/proc/pressure/io", Stall::ioWaiting, Stall::ioStalled},
        {"/proc/pressure/memory", Stall::memoryWaiting, Stall::memoryStalled}};
    for (const auto& [path, waiting, stalled] : files) {
        const auto text = readSystemFile(system, path);
        if (!text) return std::unexpected(text.error());
        if (auto ok = parsePressure(*text, waiting, stalled, stalls); !ok)
            return std::unexpected(std::string(path) + ": " + ok.error());
    }
    return stalls;
}

Result<std::vector<NamedFigure>> readSockStat(const System& system, double pageSize) {
    std::vector<NamedFigure> figures;
    figures.reserve(32);
    for (const auto* path : {"/proc/net/sockstat", "/proc/net/sockstat6"}) {
        const auto text = readSystemFile(system, path);
        if (!text) return std::unexpected(text.error());
        parseSockStatFigures(*text, pageSize, figures);
    }
    return figures;
}

Result<std::vector<NamedFigure>> readNetStat(const System& system) {
    std::vector<NamedFigure> figures;
    figures.reserve(48);
    for (const auto* path : {"/proc/net/netstat", "/proc/net/snmp"}) {
        const auto text = readSystemFile(system, path);
        if (!text) return std::unexpected(text.error());
        if (auto ok = parseSnmpPairs(*text, figures); !ok)
            return std::unexpected(std::string(path) + ": " + ok.error());
    }
    // Without IPv6 the kernel has no snmp6 table; the other two still count.
    if (const auto text = readSystemFile(system, "/proc/net/snmp6")) parseSnmp6(*text, figures);
    return figures;
}

// The descriptors the process holds. Linux 6.2 and later give their number as the size of
// /proc/self/fd, one call instead of a listing; older kernels give 0 there, and the listing then
// counts, less the descriptor it is read through. A fixture's folder is a plain listing.
std::optional<double> openDescriptors(const System& system) {
    const auto folder = underRoot(system, "/proc/self/fd");
    const bool live = isLive(system);
    struct stat info {};
    if (live && ::stat(folder.c_str(), &info) == 0 && info.st_size > 0) return static_cast<double>(info.st_size);
    double open = 0;
    if (!forEachEntryName(folder, [&](std::string_view) { ++open; })) return std::nullopt;
    return live ? std::max(0.0, open - 1) : open;
}

// The soft limit that /proc/self/limits prints as "Max open files". The live process asks the
// kernel for it, which spares rendering all sixteen limits as text; a fixture has only the file.
std::optional<double> openFilesLimit(const System& system) {
    if (rlimit limit{}; isLive(system) && ::getrlimit(RLIMIT_NOFILE, &limit) == 0)
        return limit.rlim_cur == RLIM_INFINITY ? unlimitedOpenFiles : static_cast<double>(limit.rlim_cur);
    const auto limits = readSystemFile(system, "/proc/self/limits");
    return limits ? parseOpenFilesLimit(*limits) : std::nullopt;
}

Figures<SelfFigure> readSelf(const System& system, double bootTime, double pageSize) {
    Figures<SelfFigure> self;
    if (const auto stat = readSystemFile(system, "/proc/self/stat"))
        (void)parseSelfStat(*stat, bootTime, pageSize, self);
    if (const auto soft = openFilesLimit(system)) self.set(SelfFigure::maxFds, *soft);
    if (const auto open = openDescriptors(system)) self.set(SelfFigure::openFds, *open);
    return self;
}

} // namespace

CounterReading readCounters(const System& system, CounterScope scope) {
    const auto pageSize = static_cast<double>(::sysconf(_SC_PAGESIZE));
    CounterReading reading;
    reading.taken = std::chrono::steady_clock::now();
    reading.kernel = timed([&] {
        return parsed(system, "/proc/stat", [](std::string_view text) -> Result<KernelCounters> {
            auto counters = parseKernelCounters(text);
            if (counters && counters->processors.empty()) return std::unexpected("/proc/stat: no processor lines");
            return counters;
        });
    });
    reading.memory = timed([&] { return parsed(system, "/proc/meminfo", parseMemoryFields); });
    Result<std::string> loadavg = std::unexpected(Error());
    reading.load = timed([&]() -> Result<LoadAverage> {
        loadavg = readSystemFile(system, "/proc/loadavg");
        if (!loadavg) return std::unexpected(loadavg.error());
        return parseLoadAverage(*loadavg);
    });
    reading.disks = timed([&] { return readFixedDisks(system); });
    reading.traffic = timed([&] { return parsed(system, "/proc/net/dev", parseNetDevTraffic); });
    if (scope == CounterScope::activity) return reading;
    reading.pressure = timed([&] { return readPressure(system); });
    reading.uname = timed([] { return kernelIdentity(); });
    reading.os = timed([&] { return readOsRelease(system); });
    reading.filefd = timed([&] { return parsed(system, "/proc/sys/fs/file-nr", parseFileNr); });
    reading.entropy = timed([&] {
        return parsed(system, "/proc/sys/kernel/random/entropy_avail", [](std::string_view text) -> Result<double> {
            const auto bits = parseNumber(text.substr(0, text.find('\n')));
            if (!bits) return std::unexpected("/proc/sys/kernel/random/entropy_avail: malformed");
            return *bits;
        });
    });
    reading.vmstat = timed([&] {
        return parsed(system, "/proc/vmstat",
                      [](std::string_view text) -> Result<Figures<VmFigure>> { return parseVmStat(text); });
    });
    reading.links = timed([&] { return readInterfaceLinks(system); });
    reading.sockstat = timed([&] { return readSockStat(system, pageSize); });
    reading.netstat = timed([&] { return readNetStat(system); });
    reading.processes = timed([&] { return countProcessesAndThreads(system, loadavg); });
    const bool booted =
        reading.kernel.value && *reading.kernel.value && (*reading.kernel.value)->figures.has(KernelFigure::bootTime);
    reading.self = readSelf(system, booted ? (*reading.kernel.value)->figures[KernelFigure::bootTime] : 0, pageSize);
    return reading;
}

} // namespace sysinfo
