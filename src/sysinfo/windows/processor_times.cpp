// Per-processor times of NtQuerySystemInformation(SystemProcessorPerformanceInformation), in
// 100 ns units, turned into modes by the rules (windows_rules.h). With more than one processor
// group (over 64 logical processors) each group is asked on its own with
// NtQuerySystemInformationEx, and the CPUs numbered across the groups; with one group the plain
// call lists them all. The boot time is the wall clock less the time since boot, taken once.
#include "counter_sources.h"
#include "windows_rules.h"
#include "win32/errors.h"
#include "win32/file_time.h"

#include <windows.h>
#include <winternl.h>

#include <vector>

extern "C" NTSTATUS NTAPI NtQuerySystemInformationEx(SYSTEM_INFORMATION_CLASS informationClass, PVOID input,
                                                     ULONG inputLength, PVOID information, ULONG informationLength,
                                                     PULONG returnLength);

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

// One group's processors; `group` is nothing on a machine with one group.
Result<std::vector<ProcessorPerformance>> groupTimes(std::optional<USHORT> group, DWORD active) {
    std::vector<ProcessorPerformance> processors(active == 0 ? 1 : active);
    const auto bytes = static_cast<ULONG>(processors.size() * sizeof(ProcessorPerformance));
    ULONG returned = 0;
    USHORT number = group.value_or(0);
    const NTSTATUS status =
        group ? NtQuerySystemInformationEx(SystemProcessorPerformanceInformation, &number, sizeof number,
                                           processors.data(), bytes, &returned)
              : NtQuerySystemInformation(SystemProcessorPerformanceInformation, processors.data(), bytes, &returned);
    if (status < 0)
        return std::unexpected(win32::apiError(group ? "NtQuerySystemInformationEx" : "NtQuerySystemInformation",
                                               RtlNtStatusToDosError(status)));
    processors.resize(returned / sizeof(ProcessorPerformance));
    return processors;
}

double bootTime() {
    static const double booted = [] {
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        return bootTimeFrom(win32::hundredNanoseconds(now), GetTickCount64());
    }();
    return booted;
}

} // namespace

Result<KernelCounters> readProcessorTimes() {
    const WORD groups = GetActiveProcessorGroupCount();
    std::vector<std::uint32_t> activePerGroup;
    for (WORD group = 0; group < groups; ++group) activePerGroup.push_back(GetActiveProcessorCount(group));
    if (activePerGroup.empty()) activePerGroup.push_back(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));

    KernelCounters counters;
    const auto units = [](const LARGE_INTEGER& value) { return static_cast<std::uint64_t>(value.QuadPart); };
    for (std::size_t group = 0; group < activePerGroup.size(); ++group) {
        const auto processors = groupTimes(activePerGroup.size() > 1 ? std::optional(static_cast<USHORT>(group))
                                                                     : std::nullopt,
                                           activePerGroup[group]);
        if (!processors) return std::unexpected(processors.error());
        for (std::size_t i = 0; i < processors->size(); ++i) {
            const auto& p = (*processors)[i];
            counters.processors.push_back(processorTimesFrom(
                cpuNumberAcrossGroups(activePerGroup, group, i),
                {units(p.idleTime), units(p.kernelTime), units(p.userTime), units(p.dpcTime), units(p.interruptTime)}));
        }
    }
    counters.figures.set(KernelFigure::bootTime, bootTime());
    return counters;
}

} // namespace sysinfo
