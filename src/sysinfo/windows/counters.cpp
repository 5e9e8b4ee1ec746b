// One scrape's reading on Windows: what the OS keeps, each part timed. Load averages, pressure
// stall times, the /proc counters (context switches, forks, vmstat, file handles, entropy,
// socket and protocol tables) and os-release have no Windows facility: those parts are absent.
#include "counter_sources.h"
#include "win32/file_time.h"

#include <windows.h>

#include <psapi.h>

#include <chrono>

namespace sysinfo {

using win32::seconds;

Figures<SelfFigure> readSelf() {
    Figures<SelfFigure> self;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        self.set(SelfFigure::cpuSeconds, seconds(kernel) + seconds(user));
        self.set(SelfFigure::startTime, seconds(created) - 11'644'473'600.0); // from 1601 to 1970
    }
    PROCESS_MEMORY_COUNTERS_EX memory{};
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory)) {
        self.set(SelfFigure::residentBytes, static_cast<double>(memory.WorkingSetSize));
        self.set(SelfFigure::virtualBytes, static_cast<double>(memory.PrivateUsage));
    }
    return self;
}

CounterReading readCounters(const System& system, CounterScope scope) {
    CounterReading reading;
    reading.taken = std::chrono::steady_clock::now();
    reading.kernel = timed([] { return readProcessorTimes(); });
    reading.memory = timed([] { return readMemoryFields(); });
    reading.disks = timed([&] { return readPhysicalDisks(*system.physicalDisks); });
    // One adapter walk gives both the counters and the links.
    const auto start = std::chrono::steady_clock::now();
    auto adapters = readAdapters();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (adapters) {
        reading.traffic = {std::move(adapters->traffic), took};
        reading.links = {std::move(adapters->links), took};
    } else {
        reading.traffic = {std::unexpected(adapters.error()), took};
        reading.links = {std::unexpected(adapters.error()), took};
    }
    if (scope == CounterScope::activity) return reading;
    reading.uname = timed([] { return readKernelIdentity(); });
    reading.processes = timed([&] { return countProcessesAndThreads(system); });
    reading.self = readSelf();
    return reading;
}

} // namespace sysinfo
