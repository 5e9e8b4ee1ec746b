// /proc/cpuinfo (arch/x86/kernel/cpu/proc.c) and /sys/devices/system/cpu/cpuN/cpufreq,
// acpi_cppc (drivers/cpufreq/cpufreq.c, drivers/acpi/cppc_acpi.c).
// Stands in for WMI's Win32_Processor: /proc/cpuinfo grouped by "physical id", one descriptor per
// package in order of appearance. MaxClockSpeed is the rated base clock (2904 on a CPU that boosts
// to 4800), so it comes from intel_pstate's base_frequency, else the model name's "@ 2.90GHz",
// else the CPPC nominal frequency, and only then cpuinfo_max_freq, which with intel_pstate and
// amd-pstate is the highest boost clock; last, "cpu MHz".
// The fallback count stands in for GetProcessAffinityMask: the process's affinity mask.
#include "facility_state.h"
#include "proc_files.h"

#include <cmath>
#include <mutex>
#include <optional>
#include <cstdlib>
#include <sched.h>
#include <unistd.h>

namespace sysinfo {
namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

std::optional<std::uint64_t> readClockFile(const System& system, int processor, ClockFile file) {
    const std::string_view name = file == ClockFile::baseFrequency      ? "/cpufreq/base_frequency"
                                  : file == ClockFile::nominalFrequency ? "/acpi_cppc/nominal_freq"
                                                                        : "/cpufreq/cpuinfo_max_freq";
    const auto text =
        readSystemFile(system, "/sys/devices/system/cpu/cpu" + std::to_string(processor) + std::string(name));
    if (!text) return std::nullopt;
    return parseUnsigned(trim(std::string_view(*text).substr(0, text->find('\n'))));
}

} // namespace

Result<std::vector<CpuInfoEntry>> parseCpuInfo(std::string_view cpuinfo) {
    std::vector<CpuInfoEntry> entries;
    forEachLine(cpuinfo, [&](std::string_view line) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const auto key = trim(line.substr(0, colon));
        const auto value = trim(line.substr(colon + 1));
        if (key == "processor") {
            const auto index = parseUnsigned(value);
            entries.push_back({index ? static_cast<int>(*index) : static_cast<int>(entries.size()), {}, {}, 0});
            return;
        }
        if (entries.empty()) return;
        if (key == "physical id") entries.back().physicalId = std::string(value);
        else if (key == "model name") entries.back().modelName = std::string(value);
        else if (key == "cpu MHz") entries.back().mhz = std::strtod(std::string(value).c_str(), nullptr);
    });
    if (entries.empty()) return std::unexpected("/proc/cpuinfo: no processor entries");
    return entries;
}

double ratedClockInModelName(std::string_view modelName) {
    const auto at = modelName.rfind('@');
    if (at == std::string_view::npos) return 0;
    const std::string rest(trim(modelName.substr(at + 1)));
    char* end = nullptr;
    const double value = std::strtod(rest.c_str(), &end);
    const std::string_view unit = trim(end);
    if (value <= 0) return 0;
    if (unit == "GHz") return std::round(value * 1000);
    if (unit == "MHz") return std::round(value);
    return 0;
}

namespace {

Result<std::vector<ProcessorDescriptor>> readProcessorDescriptors(const System& system) {
    const auto text = readSystemFile(system, "/proc/cpuinfo");
    if (!text) return std::unexpected(text.error());
    const auto entries = parseCpuInfo(*text);
    if (!entries) return std::unexpected(entries.error());

    std::vector<std::string> packages;
    std::vector<ProcessorDescriptor> descriptors;
    for (const auto& entry : *entries) {
        auto known = std::find(packages.begin(), packages.end(), entry.physicalId);
        if (known == packages.end()) {
            packages.push_back(entry.physicalId);
            const double clock = ratedClockMhz(entry.modelName, entry.mhz, [&](ClockFile file) {
                return readClockFile(system, entry.processor, file);
            });
            descriptors.push_back({0, clock});
            known = packages.end() - 1;
        }
        ++descriptors[static_cast<std::size_t>(known - packages.begin())].logicalProcessors;
    }
    return descriptors;
}

// The packages and their rated clocks stay the same while the machine runs, and reading them costs
// /proc/cpuinfo and a sysfs file per package: the first answer that names a processor is kept.
struct KeptDescriptors {
    std::mutex lock; // held while asking, so concurrent callers wait for one query
    std::optional<std::vector<ProcessorDescriptor>> descriptors;
};

} // namespace

Result<std::vector<ProcessorDescriptor>> processorDescriptors(const System& system) {
    auto& kept = facilityState<KeptDescriptors>(system);
    const std::scoped_lock asking(kept.lock);
    if (kept.descriptors) return *kept.descriptors;
    auto descriptors = readProcessorDescriptors(system);
    if (descriptors && !descriptors->empty()) kept.descriptors = *descriptors;
    return descriptors;
}

std::int64_t availableProcessorCount() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) == 0 && CPU_COUNT(&mask) > 0) return CPU_COUNT(&mask);
    return std::max<long>(sysconf(_SC_NPROCESSORS_ONLN), 1);
}

} // namespace sysinfo
