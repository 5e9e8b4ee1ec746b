// /proc/net/arp (net/ipv4/arp.c), /proc/sys/net/netfilter/nf_conntrack_count and _max and
// /proc/net/stat/nf_conntrack (net/netfilter/nf_conntrack_standalone.c), /proc/net/softnet_stat
// (net/core/net-procfs.c), /proc/net/udp and udp6 (net/ipv4/udp.c, net/ipv6/udp.c).
// Windows keeps its own forms of these tables, which node_exporter's families do not describe; there
// these parts are absent. Conntrack's files exist only while its module is loaded: without them the
// part fails and its families are left out, as node_exporter leaves them.
#include "counter_parsers.h"
#include "network_table_parsers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <map>
#include <utility>

namespace sysinfo {
namespace {

// As parseNumber, but base 16 into a 64-bit unsigned: "1a" gives 26, while "0x1a", "" or "-1" give
// nothing, since from_chars takes neither prefix nor sign here.
std::optional<double> parseHex(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return static_cast<double>(value);
}

// Reads the first line of a one-number file; a read error passes on as it came, and an unreadable
// number names the path.
Result<double> readCount(const System& system, std::string_view path) {
    const auto text = readSystemFile(system, path);
    if (!text) return std::unexpected(text.error());
    const auto value = parseNumber(std::string_view(*text).substr(0, text->find('\n')));
    if (!value) return std::unexpected(std::string(path) + ": malformed");
    return *value;
}

// Count, maximum and statistics are all needed: the first to fail ends the reading with its error,
// and the figures already set go with it.
Result<Figures<ConntrackFigure>> readConntrack(const System& system) {
    Figures<ConntrackFigure> figures;
    const auto entries = readCount(system, "/proc/sys/net/netfilter/nf_conntrack_count");
    if (!entries) return std::unexpected(entries.error());
    const auto limit = readCount(system, "/proc/sys/net/netfilter/nf_conntrack_max");
    if (!limit) return std::unexpected(limit.error());
    figures.set(ConntrackFigure::entries, *entries);
    figures.set(ConntrackFigure::entriesLimit, *limit);
    const auto statistics = readSystemFile(system, "/proc/net/stat/nf_conntrack");
    if (!statistics) return std::unexpected(statistics.error());
    if (auto parsed = parseConntrackStatistics(*statistics, figures); !parsed) return std::unexpected(parsed.error());
    return figures;
}

// Each IP version whose table exists; neither is a failure.
Result<std::vector<UdpQueue>> readUdpQueues(const System& system) {
    std::vector<UdpQueue> queues;
    std::optional<Error> missing;
    for (const auto& [path, ip] : {std::pair{"/proc/net/udp", "v4"}, std::pair{"/proc/net/udp6", "v6"}}) {
        const auto text = readSystemFile(system, path);
        if (!text) {
            // Only the last read error is kept, and it is reported only when neither table could
            // be read.
            missing = text.error();
            continue;
        }
        auto queue = parseUdpQueues(*text, ip);
        // A table that reads but does not parse fails both versions, even if the other was fine.
        if (!queue) return std::unexpected(queue.error());
        queues.push_back(std::move(*queue));
    }
    if (queues.empty() && missing) return std::unexpected(*missing);
    return queues;
}

// Reads the file under the system's root and hands its text to parse; a read failure comes back in
// parse's own result type, which the declared return type takes from parse.
template <class Parse>
auto parsedFile(const System& system, std::string_view path, Parse parse) -> decltype(parse(std::string_view())) {
    const auto text = readSystemFile(system, path);
    if (!text) return std::unexpected(text.error());
    return parse(*text);
}

} // namespace

// The first line is the header and is always dropped; every other non-blank line must have exactly
// six columns, the sixth being the device. Rows are counted per device, and the map hands them
// back sorted by name: two rows on eth0 and one on wlan0 give (eth0, 2) then (wlan0, 1). One short
// or long line fails the whole table.
Result<std::vector<DeviceCount>> parseArpTable(std::string_view arp) {
    std::map<std::string, double, std::less<>> byDevice;
    bool malformed = false;
    bool header = true;
    forEachLine(arp, [&](std::string_view line) {
        const auto fields = splitFields(line);
        if (std::exchange(header, false) || fields.empty()) return; // "IP address  HW type  Flags ..."
        if (fields.size() != 6) {
            malformed = true;
            return;
        }
        byDevice[std::string(fields[5])] += 1;
    });
    if (malformed) return std::unexpected("/proc/net/arp: a line without its six columns");
    std::vector<DeviceCount> counts;
    for (const auto& [device, count] : byDevice)
        counts.push_back({device, count});
    return counts;
}

Result<void> parseConntrackStatistics(std::string_view table, Figures<ConntrackFigure>& out) {
    constexpr std::pair<std::string_view, ConntrackFigure> columns[] = {
        {"found", ConntrackFigure::found},
        {"invalid", ConntrackFigure::invalid},
        {"ignore", ConntrackFigure::ignore},
        {"insert", ConntrackFigure::insert},
        {"insert_failed", ConntrackFigure::insertFailed},
        {"drop", ConntrackFigure::drop},
        {"early_drop", ConntrackFigure::earlyDrop},
        {"search_restart", ConntrackFigure::searchRestart}};
    // byColumn maps each column position to its figure, or to nothing for a column outside the
    // list; it stays empty until the header is read, which is how the header is told from the
    // rows.
    std::vector<std::optional<ConntrackFigure>> byColumn;
    // One running sum per figure, indexed by the figure's enum value.
    std::array<double, Figures<ConntrackFigure>::size> sums{};
    std::optional<std::string> error;
    forEachLine(table, [&](std::string_view line) {
        const auto fields = splitFields(line);
        if (fields.empty() || error) return;
        if (byColumn.empty()) {
            for (const auto name : fields) {
                const auto known =
                    std::ranges::find(columns, name, &std::pair<std::string_view, ConntrackFigure>::first);
                byColumn.push_back(known == std::end(columns) ? std::nullopt : std::optional(known->second));
            }
            return;
        }
        // Every row must have as many columns as the header, or the per-position mapping would be
        // off.
        if (fields.size() != byColumn.size()) {
            error = "/proc/net/stat/nf_conntrack: a line with " + std::to_string(fields.size()) + " columns of " +
                    std::to_string(byColumn.size());
            return;
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const auto value = parseHex(fields[i]);
            if (!value) {
                error = "/proc/net/stat/nf_conntrack: malformed count";
                return;
            }
            // Unknown columns are still parsed, so a bad count anywhere fails the table, but only
            // known ones are summed.
            if (byColumn[i]) sums[static_cast<std::size_t>(*byColumn[i])] += *value;
        }
    });
    if (error) return std::unexpected(*error);
    if (byColumn.empty()) return std::unexpected("/proc/net/stat/nf_conntrack: no header line");
    // A figure is set only when its column was in the header, so a kernel without one of them
    // leaves that figure unset rather than zero.
    for (const auto& [name, figure] : columns)
        if (std::ranges::find(byColumn, std::optional(figure)) != byColumn.end())
            out.set(figure, sums[static_cast<std::size_t>(figure)]);
    return {};
}

Result<std::vector<SoftnetCpu>> parseSoftnetStat(std::string_view table) {
    std::vector<SoftnetCpu> cpus;
    std::optional<std::string> error;
    unsigned line = 0;
    forEachLine(table, [&](std::string_view text) {
        const auto fields = splitFields(text);
        if (fields.empty() || error) return;
        SoftnetCpu cpu{line++, 0, 0, 0};
        const auto processed = parseHex(fields[0]);
        const auto dropped = fields.size() > 1 ? parseHex(fields[1]) : std::nullopt;
        const auto squeezed = fields.size() > 2 ? parseHex(fields[2]) : std::nullopt;
        unsigned number = cpu.cpu;
        // UINT_MAX marks a thirteenth column that is not whole hex or does not fit; a column that
        // reads exactly ffffffff is refused the same way.
        if (fields.size() > 12) { // a processor number that does not fit is no processor's
            const auto [end, failed] =
                std::from_chars(fields[12].data(), fields[12].data() + fields[12].size(), number, 16);
            if (failed != std::errc() || end != fields[12].data() + fields[12].size()) number = UINT_MAX;
        }
        // The first three columns must all be readable hex, so a line of fewer than three fields
        // fails the table.
        if (!processed || !dropped || !squeezed || number == UINT_MAX) {
            error = "/proc/net/softnet_stat: malformed line " + std::to_string(line);
            return;
        }
        cpu = {number, *processed, *dropped, *squeezed};
        cpus.push_back(cpu);
    });
    if (error) return std::unexpected(*error);
    return cpus;
}

// The first line is the header; each later row's fifth column, as "00000000:00000100", adds 0 to
// transmit and 256 to receive. A row without a colon in that column, or with fewer than five
// fields, fails the table.
Result<UdpQueue> parseUdpQueues(std::string_view table, std::string ip) {
    UdpQueue queue{std::move(ip), 0, 0};
    bool header = true;
    std::optional<std::string> error;
    forEachLine(table, [&](std::string_view line) {
        const auto fields = splitFields(line);
        if (std::exchange(header, false) || fields.empty() || error) return; // "sl local_address rem_address ..."
        const auto colon = fields.size() > 4 ? fields[4].find(':') : std::string_view::npos;
        const auto transmit = colon != std::string_view::npos ? parseHex(fields[4].substr(0, colon)) : std::nullopt;
        const auto receive = colon != std::string_view::npos ? parseHex(fields[4].substr(colon + 1)) : std::nullopt;
        if (!transmit || !receive) {
            error = "malformed queue column";
            return;
        }
        queue.transmit += *transmit;
        queue.receive += *receive;
    });
    // The error names udp6 for "v6" and udp for any other version.
    if (error) return std::unexpected("/proc/net/udp" + std::string(queue.ip == "v6" ? "6" : "") + ": " + *error);
    return queue;
}

// The four parts are read one after another, each into its own field, so one that fails, such as
// conntrack without its module, does not keep the others from being read.
NetworkTables readNetworkTables(const System& system) {
    NetworkTables tables;
    tables.arp = timed([&] { return parsedFile(system, "/proc/net/arp", parseArpTable); });
    tables.conntrack = timed([&] { return readConntrack(system); });
    tables.softnet = timed([&] { return parsedFile(system, "/proc/net/softnet_stat", parseSoftnetStat); });
    tables.udpQueues = timed([&] { return readUdpQueues(system); });
    return tables;
}

} // namespace sysinfo
