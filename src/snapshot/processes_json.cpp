/*
 * Builds the process view's JSON reply. processesReply first tests each process's name, user and
 * pid against the filter, and reads a command line only for processes those miss. It passes the
 * matches to selectProcesses for ordering and the limit, then gathers one command per row, reusing
 * those already read. encodeProcesses writes the rows and keeps the whole reply under a byte
 * bound. Rows and rates are joined by index into the listing, so rates.processes must run in the
 * same order as listing.processes.
 */
#include "snapshot/processes_json.h"

#include "snapshot/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <numeric>

namespace snapshot {
namespace {

// Hundredths are as fine as a person reads a share or a start time; whole bytes per second.
double rounded(double value, double perUnit) { return std::round(value * perUnit) / perUnit; }

// The figures are finite by construction (ratios of finite counters over a positive interval).
std::optional<double> rounded(const std::optional<double>& value, double perUnit) {
    // A non-finite value becomes null instead of an invalid JSON number. Example: 12.3456 with
    // perUnit 100 gives round(1234.56) / 100 = 12.35.
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return rounded(*value, perUnit);
}

std::optional<double> ioOf(const ProcessRate& rate) {
    // The result is empty only when both byte rates are missing; if only one is present, the other
    // counts as 0.
    if (!rate.readBytesPerSecond && !rate.writeBytesPerSecond) return std::nullopt;
    return rate.readBytesPerSecond.value_or(0) + rate.writeBytesPerSecond.value_or(0);
}

std::optional<double> figureOf(ProcessOrder order, const sysinfo::ProcessEntry& entry, const ProcessRate& rate) {
    // pid and name orders have no figure; selectProcesses gives them their own comparators and
    // never reaches here with them.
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

bool holdsFilter(std::string_view text, std::string_view filter) {
    // Only ASCII letters are folded; every other byte, including UTF-8 bytes, matches only itself.
    const auto folded = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const auto found = std::ranges::search(text, filter, {}, folded, folded);
    // An empty filter matches every text, and is tested here explicitly instead of relying on the
    // search result.
    return filter.empty() || !found.empty();
}

bool matchesApartFromCommand(const sysinfo::ProcessEntry& entry, std::string_view filter) {
    char digits[12];
    // The pid is tested as its decimal text, so the filter "12" matches pid 4123.
    const auto end = std::to_chars(digits, digits + sizeof digits, entry.pid).ptr;
    return holdsFilter(entry.name, filter) || (entry.user && holdsFilter(*entry.user, filter)) ||
           holdsFilter(std::string_view(digits, static_cast<std::size_t>(end - digits)), filter);
}

std::vector<std::size_t> selectProcesses(const sysinfo::ProcessListing& listing, const ProcessRates& rates,
                                         const ProcessSelection& selection,
                                         std::optional<std::vector<std::size_t>> candidates) {
    std::vector<std::size_t> order;
    // Candidates are used as given, already filtered; without them every index from 0 to size−1 is
    // taken.
    if (candidates) {
        order = std::move(*candidates);
    } else {
        order.resize(listing.processes.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
    }
    const auto& entries = listing.processes;
    const auto byPid = [&](std::size_t a, std::size_t b) { return entries[a].pid < entries[b].pid; };
    // A std::function lets the three kinds of comparator share one partial_sort call.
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
            // A process that has the figure sorts before one that lacks it.
            if (x.has_value() != y.has_value()) return x.has_value();
            if (x && *x != *y) return *x > *y;
            // Ties, including two absent figures, fall back to pid, which makes the order total
            // and repeatable.
            return byPid(a, b);
        };
    }
    // Example: 300 processes with a limit of 50 sorts only the first 50 places; with no limit, or
    // a limit of 500, all 300 are sorted.
    const auto shown = std::min(order.size(), selection.limit.value_or(order.size()));
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(shown), order.end(), before);
    order.resize(shown);
    return order;
}

std::string encodeProcesses(const sysinfo::ProcessListing& listing, const ProcessRates& rates,
                            const std::vector<std::size_t>& rows,
                            const std::vector<std::optional<std::string>>& commands,
                            std::optional<std::size_t> matchCount, std::size_t bound) {
    const auto& order = rows;
    // Empty commands means no command lines are shown and each row's name stands in for its
    // command.
    const bool commandLinesShown = !commands.empty();
    // Room is kept for the end of the reply and its mark of a cut: `],"rowsCut":true}`.
    constexpr std::size_t endRoom = std::string_view("],\"rowsCut\":true}").size();
    std::string out;
    // The estimate is capped by the bound, so a small test bound never reserves more than it
    // allows.
    out.reserve(std::min(bound, 256 + order.size() * (commandLinesShown ? 400 : 250)));
    json::ObjectWriter reply(out);
    reply.numberOrNull("cpuPercent", rounded(rates.machineCpuPercent, 100));
    reply.numberOrNull("unaccountedCpuPercent", rounded(rates.unaccountedCpuPercent, 100));
    reply.numberOrNull("intervalSeconds", rounded(rates.seconds, 1000));
    reply.integer("processors", listing.processors);
    reply.integer("processCount", listing.processes.size());
    if (matchCount) reply.integer("matchCount", *matchCount);
    auto processes = reply.array("processes");
    bool cut = false;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto& entry = listing.processes[order[i]];
        const auto& rate = rates.processes[order[i]];
        // The offset where this row starts lets a row that overflows be removed whole.
        const auto rowStart = out.size();
        auto row = processes.object();
        row.integer("pid", entry.pid);
        row.integerOrNull("parentPid", entry.parentPid);
        row.string("name", entry.name);
        row.stringOrNull("user", entry.user);
        row.numberOrNull("cpuPercent", rounded(rate.cpuPercent, 100));
        row.integerOrNull("memoryBytes", entry.memoryBytes);
        row.numberOrNull("memoryPercent", rounded(rate.memoryPercent, 100));
        row.numberOrNull("readBytesPerSecond", rounded(rate.readBytesPerSecond, 1));
        row.numberOrNull("writeBytesPerSecond", rounded(rate.writeBytesPerSecond, 1));
        row.integerOrNull("threads", entry.threads);
        row.numberOrNull("startTime", rounded(entry.startTime, 100));
        // commands is indexed by row position i, while the listing and rates are indexed by
        // order[i].
        const std::string* command = !commandLinesShown ? &entry.name : commands[i] ? &*commands[i] : nullptr;
        if (command == nullptr) row.null("command");
        else if (!row.stringWithin("command", *command, commandBytesShown)) row.boolean("commandCut", true);
        row.close();
        // The row is measured after it is written, with room kept for the closing text. The first
        // row that passes the bound is dropped and the loop stops, so later rows are not tried
        // even if they are smaller.
        if (out.size() + endRoom > bound) {
            out.resize(rowStart);
            cut = true;
            break;
        }
    }
    processes.close();
    if (cut) reply.boolean("rowsCut", true);
    reply.close();
    return out;
}

std::string processesReply(const sysinfo::ProcessListing& listing, const ProcessRates& rates,
                           const ProcessSelection& selection, const CommandReader& readCommand) {
    const auto& entries = listing.processes;
    std::optional<std::vector<std::size_t>> matching;
    // The commands read to test the filter, kept for the rows sent among them.
    std::vector<std::optional<std::string>> readForFilter;
    // With no filter, matching stays empty, and selectProcesses then takes every process.
    if (!selection.filter.empty()) {
        matching.emplace();
        // readForFilter is indexed by listing position and is sized only when commands will be
        // shown, because only then are commands read here.
        if (selection.commandLinesShown) readForFilter.resize(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (matchesApartFromCommand(entries[i], selection.filter)) {
                matching->push_back(i);
            } else if (selection.commandLinesShown) {
                // Without command lines shown the command is the name, already tried.
                auto command = readCommand(entries[i]);
                if (command && holdsFilter(*command, selection.filter)) {
                    matching->push_back(i);
                    readForFilter[i] = std::move(command);
                }
            }
        }
    }
    // The count is taken before the limit, so it reports every match, not just the rows sent.
    const std::optional<std::size_t> matchCount =
        matching ? std::optional(matching->size()) : std::nullopt;
    const auto rows = selectProcesses(listing, rates, selection, std::move(matching));
    std::vector<std::optional<std::string>> commands;
    if (selection.commandLinesShown) {
        commands.reserve(rows.size());
        for (const auto row : rows)
            commands.push_back(!readForFilter.empty() && readForFilter[row] ? std::move(readForFilter[row])
                                                                             : readCommand(entries[row]));
    }
    return encodeProcesses(listing, rates, rows, commands, matchCount);
}

} // namespace snapshot
