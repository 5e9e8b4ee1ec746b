// Per-processor times of NtQuerySystemInformation(SystemProcessorPerformanceInformation), in
// 100 ns units, turned into modes by the rules (windows_rules.h). Only the calling thread's
// processor group (up to 64) is listed. The boot time is the wall clock less the tick count, in
// whole seconds.
#include "counter_sources.h"
#include "sysinfo/windows_rules.h"
#include "win32/errors.h"

#include <windows.h>
#include <winternl.h>

#include <vector>

namespace sysinfo {
namespace {

// SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION with the fields the SDK leaves unnamed.
struct ProcessorPerformance {
    LARGE_INTEGER idleTime;
    LARGE_INTEGER kernelTime;
    LARGE_INTEGER userTime;
    LARGE_INTEGER dpcTime;
    LARGE_INTEGER interruptTime;
    ULONG interruptCount;
};

} // namespace

Result<KernelCounters> readProcessorTimes() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    std::vector<ProcessorPerformance> processors(info.dwNumberOfProcessors == 0 ? 1 : info.dwNumberOfProcessors);
    ULONG returned = 0;
    const NTSTATUS status =
        NtQuerySystemInformation(SystemProcessorPerformanceInformation, processors.data(),
                                 static_cast<ULONG>(processors.size() * sizeof(ProcessorPerformance)), &returned);
    if (status < 0) return std::unexpected(win32::apiError("NtQuerySystemInformation", RtlNtStatusToDosError(status)));
    processors.resize(returned / sizeof(ProcessorPerformance));

    KernelCounters counters;
    const auto units = [](const LARGE_INTEGER& value) { return static_cast<std::uint64_t>(value.QuadPart); };
    for (std::size_t i = 0; i < processors.size(); ++i) {
        const auto& p = processors[i];
        counters.processors.push_back(
            processorTimesFrom(static_cast<unsigned>(i), {units(p.idleTime), units(p.kernelTime), units(p.userTime),
                                                          units(p.dpcTime), units(p.interruptTime)}));
    }
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const auto since1601 = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const auto unixSeconds = since1601 / 10'000'000 - 11'644'473'600ULL;
    counters.figures.set(KernelFigure::bootTime, static_cast<double>(unixSeconds - GetTickCount64() / 1000));
    return counters;
}

} // namespace sysinfo
