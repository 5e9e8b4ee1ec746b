#include "snapshot/processes_json.h"

#include "snapshot/json_writer.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <type_traits>

namespace snapshot {
namespace {

// Hundredths are as fine as a person reads a share or a start time; whole bytes per second.
double rounded(double value, double perUnit) { return std::round(value * perUnit) / perUnit; }

void key(std::string& out, std::string_view name) {
    out += '"';
    out += name;
    out += "\":";
}

// The figures are finite by construction (ratios of finite counters over a positive interval).
void number(std::string& out, std::string_view name, const std::optional<double>& value, double perUnit) {
    key(out, name);
    if (!value || !std::isfinite(*value)) out += "null";
    else (void)json::appendFloat(out, rounded(*value, perUnit));
    out += ',';
}

template <class Integer>
void integer(std::string& out, std::string_view name, const std::optional<Integer>& value) {
    key(out, name);
    if (value) json::appendInteger(out, static_cast<std::conditional_t<std::is_signed_v<Integer>, std::int64_t, std::uint64_t>>(*value));
    else out += "null";
    out += ',';
}

void text(std::string& out, std::string_view name, const std::optional<std::string>& value) {
    key(out, name);
    if (value) json::appendString(out, *value);
    else out += "null";
    out += ',';
}

std::optional<double> ioOf(const ProcessRate& rate) {
    if (!rate.readBytesPerSecond && !rate.writeBytesPerSecond) return std::nullopt;
    return rate.readBytesPerSecond.value_or(0) + rate.writeBytesPerSecond.value_or(0);
}

std::optional<double> figureOf(ProcessOrder order, const sysinfo::ProcessEntry& entry, const ProcessRate& rate) {
    switch (order) {
    case ProcessOrder::cpu: return rate.cpuPercent;
    case ProcessOrder::memory:
        return entry.memoryBytes ? std::optional(static_cast<double>(*entry.memoryBytes)) : std::nullopt;
    case ProcessOrder::io: return ioOf(rate);
    case ProcessOrder::name:
    case ProcessOrder::pid: break;
    }
    return std::nullopt;
}

} // namespace

std::vector<std::size_t> selectProcesses(const sysinfo::ProcessListing& listing, const ProcessRates& rates,
                                         const ProcessSelection& selection) {
    std::vector<std::size_t> order(listing.processes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto& entries = listing.processes;
    const auto byPid = [&](std::size_t a, std::size_t b) { return entries[a].pid < entries[b].pid; };
    std::function<bool(std::size_t, std::size_t)> before;
    switch (selection.order) {
    case ProcessOrder::pid: before = byPid; break;
    case ProcessOrder::name:
        before = [&](std::size_t a, std::size_t b) {
            return entries[a].name != entries[b].name ? entries[a].name < entries[b].name : byPid(a, b);
        };
        break;
    default:
        before = [&](std::size_t a, std::size_t b) {
            const auto x = figureOf(selection.order, entries[a], rates.processes[a]);
            const auto y = figureOf(selection.order, entries[b], rates.processes[b]);
            if (x.has_value() != y.has_value()) return x.has_value();
            if (x && *x != *y) return *x > *y;
            return byPid(a, b);
        };
    }
    const auto shown = std::min(order.size(), selection.limit.value_or(order.size()));
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(shown), order.end(), before);
    order.resize(shown);
    return order;
}

std::string encodeProcesses(const sysinfo::ProcessListing& listing, const ProcessRates& rates,
                            const std::vector<std::size_t>& rows,
                            const std::vector<std::optional<std::string>>& commands) {
    const auto& order = rows;
    const bool commandLinesShown = !commands.empty();
    std::string out;
    out.reserve(256 + order.size() * (commandLinesShown ? 400 : 250));
    out += '{';
    number(out, "cpuPercent", rates.machineCpuPercent, 100);
    number(out, "unaccountedCpuPercent", rates.unaccountedCpuPercent, 100);
    number(out, "intervalSeconds", rates.seconds, 1000);
    integer(out, "processors", std::optional<std::uint64_t>(listing.processors));
    integer(out, "processCount", std::optional<std::uint64_t>(listing.processes.size()));
    key(out, "processes");
    out += '[';
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto& entry = listing.processes[order[i]];
        const auto& rate = rates.processes[order[i]];
        if (i > 0) out += ',';
        out += '{';
        integer(out, "pid", std::optional<std::uint64_t>(entry.pid));
        integer(out, "parentPid", entry.parentPid);
        text(out, "name", entry.name);
        text(out, "user", entry.user);
        number(out, "cpuPercent", rate.cpuPercent, 100);
        integer(out, "memoryBytes", entry.memoryBytes);
        number(out, "memoryPercent", rate.memoryPercent, 100);
        number(out, "readBytesPerSecond", rate.readBytesPerSecond, 1);
        number(out, "writeBytesPerSecond", rate.writeBytesPerSecond, 1);
        integer(out, "threads", entry.threads);
        number(out, "startTime", entry.startTime, 100);
        text(out, "command", commandLinesShown ? commands[i] : std::optional(entry.name));
        out.back() = '}';
    }
    out += "]}";
    return out;
}

} // namespace snapshot
