// CPU cost of one snapshot's collection on the live machine, without the 500 ms sample wait.
#include "handlers/collectors.h"
#include "handlers/stats_json.h"

#include <benchmark/benchmark.h>

namespace {

void collectionWork(benchmark::State& state) {
    const handlers::CollectorContext context{sysinfo::System{}, sysinfo::availableProcessorCount(), {}};
    for (auto _ : state) {
        auto stats = handlers::getBasicSystemInfo(handlers::SystemStats{}, context);
        stats = handlers::getExtendedSystemInfo(std::move(stats), context.system);
        auto json = handlers::encodeStats(stats);
        benchmark::DoNotOptimize(json);
    }
}
BENCHMARK(collectionWork)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void processAndThreadCount(benchmark::State& state) {
    const sysinfo::System system;
    for (auto _ : state) benchmark::DoNotOptimize(handlers::getProcessAndThreadCount(system));
}
BENCHMARK(processAndThreadCount)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void cpuTimesReading(benchmark::State& state) {
    const sysinfo::System system;
    for (auto _ : state) benchmark::DoNotOptimize(sysinfo::readCpuTimes(system));
}
BENCHMARK(cpuTimesReading)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
