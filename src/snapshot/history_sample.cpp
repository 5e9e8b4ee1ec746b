/*
 * Builds one HistorySample from two counter readings. addProcessors, the memory, disk and load
 * figures, addInterfaces and addDisks each push named values through Adder, which drops any figure
 * that is absent. busiestOf picks the top three processes of the listing by CPU, memory and I/O.
 * Names come from seriesName by kind and device, so each figure has one name wherever it is made.
 * The sample takes the monotonic time of `after`, and all rates are measured from `before` to
 * `after`.
 */
#include "snapshot/history_sample.h"

#include "snapshot/history_series.h"
#include "snapshot/rates.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <numeric>
#include <string>

namespace snapshot {
namespace {

using sysinfo::valueOf;

// Returns the first field with that name, or nothing when it is absent.
std::optional<double> fieldOf(const std::vector<sysinfo::MemoryField>& fields, std::string_view name) {
    const auto found = std::ranges::find(fields, name, &sysinfo::MemoryField::name);
    return found == fields.end() ? std::nullopt : std::optional(found->value);
}

// For example, MemTotal 16 GiB and MemAvailable 4 GiB give 12 GiB. A remainder larger than the
// total clamps to 0, and a missing field leaves the figure out.
std::optional<double> differenceOf(const std::vector<sysinfo::MemoryField>& fields, std::string_view total,
                                   std::string_view left) {
    const auto whole = fieldOf(fields, total);
    const auto rest = fieldOf(fields, left);
    if (!whole || !rest) return std::nullopt;
    return std::max(*whole - *rest, 0.0);
}

// Each series named by its kind in the one table (history_series.h), which also describes it.
struct Adder {
    std::vector<SeriesValue>& values;
    // The overload without a device passes an empty one, for the machine-wide series.
    void operator()(SeriesKind kind, std::optional<double> value) const { (*this)(kind, {}, value); }
    void operator()(SeriesKind kind, std::string_view device, std::optional<double> value) const {
        if (value) values.push_back({seriesName(kind, device), *value});
    }
};

// Both readings need their kernel table; without either there are no CPU series at all.
void addProcessors(const HistoryInputs& inputs, const Adder& add) {
    const auto* before = valueOf(inputs.before.kernel);
    const auto* after = valueOf(inputs.after.kernel);
    if (before == nullptr || after == nullptr) return;
    const auto rates = processorRates(before->processors, after->processors);
    const auto hasRate = [](const ProcessorRate& rate) { return rate.busyPercent.has_value(); };
    if (before->total && after->total) {
        // The summed totals go through the same rate code as a single processor listed at index 0.
        add(SeriesKind::cpu, processorRates({{0, *before->total}}, {{0, *after->total}}).front().busyPercent);
    } else if (!rates.empty() && std::ranges::all_of(rates, hasRate)) {
        // Where the OS sums no total (Windows), every processor counts the same time: the mean.
        double sum = 0;
        // Only reached when every processor has a rate. For example, 10, 20, 30 and 40 % give 25
        // %, while one processor without a rate leaves the total out.
        for (const auto& rate : rates) sum += *rate.busyPercent;
        add(SeriesKind::cpu, sum / static_cast<double>(rates.size()));
    }
    // Each processor's series takes its index as the device name, and a processor without a rate
    // is left out.
    for (const auto& rate : rates) add(SeriesKind::cpu, std::to_string(rate.cpu), rate.busyPercent);
}

void addInterfaces(const std::vector<InterfaceRate>& rates, const Adder& add) {
    // The totals start at 0 so the counted interfaces add up. Once one of them lacks a rate, the
    // total stays empty for the rest of the loop.
    std::optional<double> receive = 0.0, transmit = 0.0;
    const auto sum = [](std::optional<double>& total, const std::optional<double>& part) {
        // A counted interface without a rate this time makes the total unknown, never a dip.
        total = total && part ? std::optional(*total + *part) : std::nullopt;
    };
    for (const auto& rate : rates) {
        // Every interface gets its own series, including those kept out of the total.
        add(SeriesKind::netReceive, rate.device, rate.receiveBytesPerSecond);
        add(SeriesKind::netTransmit, rate.device, rate.transmitBytesPerSecond);
        if (!countsInNetworkTotal(rate.device)) continue;
        sum(receive, rate.receiveBytesPerSecond);
        sum(transmit, rate.transmitBytesPerSecond);
    }
    // With no interfaces the totals stay at 0, which is why the caller only calls this when both
    // traffic tables are present.
    add(SeriesKind::netReceive, receive);
    add(SeriesKind::netTransmit, transmit);
}

// Disks get per-device series only; no machine-wide disk total is made here.
void addDisks(const std::vector<DiskRate>& rates, const Adder& add) {
    for (const auto& rate : rates) {
        add(SeriesKind::diskRead, rate.device, rate.readBytesPerSecond);
        add(SeriesKind::diskWrite, rate.device, rate.writeBytesPerSecond);
        add(SeriesKind::diskBusy, rate.device, rate.busyPercent);
    }
}

// The three rows with the highest figure, highest first; rows without one are passed over.
template <class Figure>
std::array<BusyProgram, 3> topThree(const sysinfo::ProcessListing& listing, Figure figure) {
    // For example, figures 5, 0, 12, 7 and 3 keep 12, 7 and 5. The 0 is skipped because only
    // values above zero are ranked.
    std::vector<std::pair<double, std::size_t>> ranked;
    for (std::size_t row = 0; row < listing.processes.size(); ++row)
        if (const auto value = figure(row); value && *value > 0) ranked.emplace_back(*value, row);
    const auto kept = std::min<std::size_t>(3, ranked.size());
    // partial_sort orders only the first `kept` entries, and equal figures may come out in any
    // order.
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(kept), ranked.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    // With fewer than three ranked rows, the remaining places stay empty.
    std::array<BusyProgram, 3> top{};
    for (std::size_t place = 0; place < kept; ++place) {
        const auto& process = listing.processes[ranked[place].second];
        top[place] = BusyProgram::of(process.name, process.pid, ranked[place].first);
    }
    return top;
}

BusiestPrograms busiestOf(const sysinfo::ProcessListing& listing, const ProcessRates* rates) {
    BusiestPrograms busiest;
    // Rates are matched to listing rows by index; a row past the end of the rates, or null rates,
    // has none.
    const auto rateOf = [&](std::size_t row) -> const ProcessRate* {
        return rates != nullptr && row < rates->processes.size() ? &rates->processes[row] : nullptr;
    };
    busiest.cpu = topThree(listing, [&](std::size_t row) {
        const auto* rate = rateOf(row);
        return rate != nullptr ? rate->cpuPercent : std::nullopt;
    });
    busiest.memory = topThree(listing, [&](std::size_t row) {
        const auto bytes = listing.processes[row].memoryBytes;
        return bytes ? std::optional(static_cast<double>(*bytes)) : std::nullopt;
    });
    // I/O is read plus write, with a missing half counted as 0. A row with neither half is passed
    // over.
    busiest.io = topThree(listing, [&](std::size_t row) -> std::optional<double> {
        const auto* rate = rateOf(row);
        if (rate == nullptr || (!rate->readBytesPerSecond && !rate->writeBytesPerSecond)) return std::nullopt;
        return rate->readBytesPerSecond.value_or(0) + rate->writeBytesPerSecond.value_or(0);
    });
    return busiest;
}

} // namespace

// Lowercases byte by byte with std::tolower before comparing, so "Docker0" is excluded like
// "docker0". Only the exact name "lo" counts as Linux loopback.
bool countsInNetworkTotal(std::string_view device) {
    std::string name(device);
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "lo") return false;
    // Linux: bridges, container and VM links, tunnels, VPNs, bonds and traffic-shaping (ifb)
    // devices; Windows: the loopback pseudo-interface and the hypervisors' host adapters.
    static constexpr std::string_view virtualPrefixes[] = {
        "br-",     "bond",      "cali",     "cni",  "docker",   "dummy",     "flannel", "ifb",  "lxc",       "lxdbr",
        "team",    "tailscale", "tap",      "tun",  "veth",     "virbr",     "vnet",    "vxlan",     "wg",
        "zt",      "loopback",  "vethernet", "virtualbox", "vmware network", "isatap", "teredo",
    };
    // The match is by prefix, so "eth0" counts while "tap0", "wg0" and any other name starting
    // with a listed prefix are excluded.
    return std::ranges::none_of(virtualPrefixes, [&](std::string_view prefix) { return name.starts_with(prefix); });
}

HistorySample historySampleOf(const HistoryInputs& inputs) {
    HistorySample sample{inputs.after.taken, inputs.wall, {}, {}};
    const Adder add{sample.values};
    addProcessors(inputs, add);
    if (const auto* memory = valueOf(inputs.after.memory)) {
        const auto used = differenceOf(*memory, "MemTotal", "MemAvailable");
        // The percentage is added only when both figures exist and MemTotal is above 0; for
        // example, 12 used of 16 gives 75.
        const auto total = fieldOf(*memory, "MemTotal");
        add(SeriesKind::memoryUsed, used);
        // The share the dashboard's memory chart shows, so that it can be drawn from the history.
        if (used && total && *total > 0) add(SeriesKind::memoryPercent, *used / *total * 100);
        add(SeriesKind::swapUsed, differenceOf(*memory, "SwapTotal", "SwapFree"));
    }
    add(SeriesKind::systemDiskPercent, inputs.systemDiskUsedPercent);
    if (const auto* load = valueOf(inputs.after.load)) {
        add(SeriesKind::load1, load->load1);
        add(SeriesKind::load5, load->load5);
        add(SeriesKind::load15, load->load15);
    }
    const auto rates = ratesBetween(inputs.before, inputs.after);
    // A total over no rates would read as an idle network: only when both readings have the table.
    if (valueOf(inputs.before.traffic) != nullptr && valueOf(inputs.after.traffic) != nullptr)
        addInterfaces(rates.interfaces, add);
    // Called without the traffic check, since an empty list of disk rates adds nothing.
    addDisks(rates.disks, add);
    // Without a listing the busiest programs stay empty. Without process rates only the memory
    // ranking is filled, because CPU and I/O come from the rates.
    if (inputs.listing != nullptr) sample.busiest = busiestOf(*inputs.listing, inputs.processRates);
    return sample;
}

} // namespace snapshot
