// Per-processor times of NtQuerySystemInformation(SystemProcessorPerformanceInformation), in
// 100 ns units: user; system is kernel time less idle, DPC and interrupt time (all inside it);
// irq is interrupt time and softirq DPC time, the deferred half of interrupt handling, as the
// kernel's softirqs are on Linux. Only the calling thread's processor group (up to 64) is listed.
// The boot time is the wall clock less the tick count, in whole seconds.
#include "counter_sources.h"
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

double seconds(const LARGE_INTEGER& units) { return static_cast<double>(units.QuadPart) / 1e7; }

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
    for (std::size_t i = 0; i < processors.size(); ++i) {
        const auto& p = processors[i];
        ProcessorTimes times{static_cast<unsigned>(i), {}};
        const double busyKernel =
            seconds(p.kernelTime) - seconds(p.idleTime) - seconds(p.dpcTime) - seconds(p.interruptTime);
        times.seconds.set(CpuMode::user, seconds(p.userTime));
        times.seconds.set(CpuMode::system, busyKernel > 0 ? busyKernel : 0);
        times.seconds.set(CpuMode::idle, seconds(p.idleTime));
        times.seconds.set(CpuMode::irq, seconds(p.interruptTime));
        times.seconds.set(CpuMode::softirq, seconds(p.dpcTime));
        counters.processors.push_back(times);
    }
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const auto since1601 = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const auto unixSeconds = since1601 / 10'000'000 - 11'644'473'600ULL;
    counters.figures.set(KernelFigure::bootTime, static_cast<double>(unixSeconds - GetTickCount64() / 1000));
    return counters;
}

} // namespace sysinfo
