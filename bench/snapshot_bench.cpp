// CPU cost of one snapshot's collection on the live machine, without the 500 ms sample wait.
#include "snapshot/collectors.h"
#include "http/content_coding.h"
#include "snapshot/history_json.h"
#include "snapshot/history_sample.h"
#include "snapshot/metrics.h"
#include "snapshot/sensors_view.h"
#include "snapshot/stats_json.h"

#include <benchmark/benchmark.h>
#include <dirent.h>

#include <chrono>
#include <thread>
#include <cstdlib>

namespace {

std::expected<std::string, std::string> collectOnce(const snapshot::CollectorContext& context) {
    const auto readings = snapshot::readMachine(context);
    const auto volumes = snapshot::readVolumesHere(context.system);
    auto stats = snapshot::getBasicSystemInfo(snapshot::SystemStats{}, readings, volumes, context);
    stats = snapshot::getExtendedSystemInfo(std::move(stats), readings, volumes);
    return snapshot::encodeStats(stats);
}

// A pause outside the measured time, so that caches cool as between two real requests.
void restUntimed(benchmark::State& state, std::chrono::milliseconds pause) {
    state.PauseTiming();
    std::this_thread::sleep_for(pause);
    state.ResumeTiming();
}

void collectionWork(benchmark::State& state) {
    const snapshot::CollectorContext context{sysinfo::System{}, sysinfo::availableProcessorCount(), {}};
    for (auto _ : state) benchmark::DoNotOptimize(collectOnce(context));
}
BENCHMARK(collectionWork)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void processAndThreadCount(benchmark::State& state) {
    const sysinfo::System system;
    for (auto _ : state) benchmark::DoNotOptimize(snapshot::getProcessAndThreadCount(system));
}
BENCHMARK(processAndThreadCount)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// The listing of /proc alone, which counting the processes needs where the kernel's own count
// cannot be taken: the floor of a count by listing.
void procListing(benchmark::State& state) {
    for (auto _ : state) {
        std::int64_t processes = 0;
        DIR* proc = ::opendir("/proc");
        while (const dirent* entry = proc ? ::readdir(proc) : nullptr)
            processes += entry->d_name[0] >= '1' && entry->d_name[0] <= '9';
        if (proc) ::closedir(proc);
        benchmark::DoNotOptimize(processes);
    }
}
BENCHMARK(procListing)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void cpuTimesReading(benchmark::State& state) {
    const sysinfo::System system;
    for (auto _ : state) benchmark::DoNotOptimize(sysinfo::readCpuTimes(system));
}
BENCHMARK(cpuTimesReading)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// One Prometheus scrape's reading and text, without the HTTP exchange.
void metricsScrape(benchmark::State& state) {
    const sysinfo::System system;
    for (auto _ : state) benchmark::DoNotOptimize(snapshot::formatMetrics(snapshot::readMetrics(system), "bench"));
}
BENCHMARK(metricsScrape)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// The same text gzipped at zlib's level N, as /metrics sends it to a client that takes gzip (0:
// plain, for the same run's baseline).
void metricsScrapeGzip(benchmark::State& state) {
    const sysinfo::System system;
    const int level = static_cast<int>(state.range(0));
    std::size_t plain = 0, sent = 0;
    for (auto _ : state) {
        auto text = snapshot::formatMetrics(snapshot::readMetrics(system), "bench");
        plain = text.size();
        if (level > 0) text = http::gzipped(text, level).value_or(text);
        sent = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["plain_bytes"] = static_cast<double>(plain);
    state.counters["sent_bytes"] = static_cast<double>(sent);
}
BENCHMARK(metricsScrapeGzip)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(6)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// The same, one every 100 ms: the caches have cooled between two, as between a dashboard's requests.
void collectionWorkRare(benchmark::State& state) {
    const snapshot::CollectorContext context{sysinfo::System{}, sysinfo::availableProcessorCount(), {}};
    for (auto _ : state) {
        restUntimed(state, std::chrono::milliseconds(100));
        benchmark::DoNotOptimize(collectOnce(context));
    }
}
BENCHMARK(collectionWorkRare)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond)->Iterations(40);

void metricsScrapeRare(benchmark::State& state) {
    const sysinfo::System system;
    for (auto _ : state) {
        restUntimed(state, std::chrono::milliseconds(100));
        benchmark::DoNotOptimize(snapshot::formatMetrics(snapshot::readMetrics(system), "bench"));
    }
}
BENCHMARK(metricsScrapeRare)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond)->Iterations(40);

// What the sensors, the network tables and the clock's discipline add to a scrape: their reading
// and their families' text.
void addedScrapeParts(benchmark::State& state) {
    const sysinfo::System system;
    for (auto _ : state) {
        snapshot::MetricsReading reading;
        reading.sensors = sysinfo::readSensors(system);
        reading.networkTables = sysinfo::readNetworkTables(system);
        reading.clock = sysinfo::readClockDiscipline();
        benchmark::DoNotOptimize(snapshot::formatMetrics(reading, "bench"));
    }
}
BENCHMARK(addedScrapeParts)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// One /api/sensors reading and its JSON, without the HTTP exchange, below VELKARO_BENCH_ROOT (a
// fixture machine's tree) or on the live machine.
void sensorsAnswer(benchmark::State& state) {
    const char* root = std::getenv("VELKARO_BENCH_ROOT");
    const sysinfo::System system{root != nullptr ? root : "/"};
    for (auto _ : state) benchmark::DoNotOptimize(snapshot::encodeSensors(sysinfo::readSensors(system)));
}
BENCHMARK(sensorsAnswer)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// /api/stats's encoding alone, of the record the page's tests show (tests/fixtures/snapshots/typical.json).
void statsEncoding(benchmark::State& state) {
    snapshot::SystemStats stats;
    stats.CPUPercent = 23.456;
    stats.CPUCores = 8;
    stats.CPUFrequency = 2904;
    stats.MemoryPercent = 41;
    stats.MemoryUsed = 7012360192;
    stats.MemoryTotal = 17102417920;
    stats.DiskPercent = 62.5;
    stats.DiskUsed = 300000000000;
    stats.DiskTotal = 480000000000;
    stats.Platform = "Microsoft Windows 11 Pro 10.0.22631.4317 Build 22631.4317";
    stats.Uptime = 90061;
    stats.Timestamp = "2024-05-01 14:03:07";
    stats.ProcessCount = 1234567;
    stats.ThreadCount = 4321;
    stats.NetworkStats = {1536, 1048576, 123456, 7890123, 88};
    stats.DiskPartitions = std::vector<snapshot::DiskPartition>{
        {"C:", "C:", "NTFS", 480000000000, 300000000000, 180000000000, 62.5},
        {"D:", "D:", "NTFS", 1000000000000, 850000000000, 150000000000, 85},
        {"E:", "E:", "exFAT", 64000000000, 1000000000, 63000000000, 1.5625},
        {"F:", "F:", "NTFS", 2000000000000, 1300000000000, 700000000000, 65}};
    stats.DiskIO = {1, 2, 3, 4, 5, 6};
    for (auto _ : state) benchmark::DoNotOptimize(snapshot::encodeStats(stats));
}
BENCHMARK(statsEncoding)->Unit(benchmark::kNanosecond);

// One tick of the history's sampler, one every 300 ms: the activity tables alone (/0), and with
// the process walk and the point made of both (/1).
void historyTick(benchmark::State& state) {
    const sysinfo::System system;
    const bool walk = state.range(0) == 1;
    auto before = sysinfo::readCounters(system, sysinfo::CounterScope::activity);
    for (auto _ : state) {
        restUntimed(state, std::chrono::milliseconds(300));
        auto after = sysinfo::readCounters(system, sysinfo::CounterScope::activity);
        if (walk) {
            const auto listing = sysinfo::listProcesses(system, after);
            benchmark::DoNotOptimize(snapshot::historySampleOf(
                {before, after, listing ? &*listing : nullptr, nullptr, std::nullopt, std::chrono::system_clock::now()}));
        }
        before = std::move(after);
    }
}
BENCHMARK(historyTick)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond)->Iterations(30);

// Rings filled with `count` samples of this machine read 10 ms apart, stamped 3 s apart on the
// wall clock; a short `limits.minute` closes a minute every few samples.
snapshot::HistoryRings filledRings(snapshot::HistoryRings::Limits limits, int count) {
    const sysinfo::System system;
    snapshot::HistoryRings rings(limits);
    auto before = sysinfo::readCounters(system, sysinfo::CounterScope::activity);
    std::optional<snapshot::ProcessBaseline> baseline;
    const auto wall = std::chrono::system_clock::now();
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto after = sysinfo::readCounters(system, sysinfo::CounterScope::activity);
        const auto listing = sysinfo::listProcesses(system);
        std::optional<snapshot::ProcessRates> rates;
        if (listing && baseline) rates = snapshot::processRatesBetween(*baseline, *listing);
        rings.add(snapshot::historySampleOf({before, after, listing ? &*listing : nullptr, rates ? &*rates : nullptr,
                                             41.5, wall + std::chrono::seconds(3 * i)}));
        if (listing) baseline = snapshot::baselineOf(*listing);
        before = std::move(after);
    }
    return rings;
}

// /api/history's work for a full range, encoded and gzipped per iteration: the hour's 1,200
// samples (/0) and the day's 1,440 minutes (/1). The sizes are not a real range's on the wire: read
// so close together most figures repeat, which gzip packs better.
void historyRangeBody(benchmark::State& state) {
    const bool day = state.range(0) == 1;
    snapshot::HistoryRings::Limits limits;
    if (day) limits.minute = std::chrono::milliseconds(20); // a minute every two samples
    const auto rings = filledRings(limits, day ? 2 * 1441 : 1200);
    std::size_t plain = 0, packed = 0;
    for (auto _ : state) {
        const auto body = day ? snapshot::encodeHistory(rings.minutes(), "24h", 60)
                              : snapshot::encodeHistory(rings.samples(std::chrono::hours(1)), "1h", 3);
        const auto compressed = http::gzipped(body, 4); // the history's level
        plain = body.size();
        packed = compressed ? compressed->size() : 0;
    }
    state.counters["plain_bytes"] = static_cast<double>(plain);
    state.counters["gzip_bytes"] = static_cast<double>(packed);
    state.counters["ring_bytes"] = static_cast<double>(rings.bytesInUse());
}
BENCHMARK(historyRangeBody)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
