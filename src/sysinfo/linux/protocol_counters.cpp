// /proc/net/sockstat, sockstat6 (net/ipv4/proc.c, net/ipv6/proc.c) and /proc/net/netstat, snmp,
// snmp6 (the same files): the socket counts and protocol counters, with the fields the exporter
// shows by default. Stands in for nothing on Windows.
#include "counter_parsers.h"

#include <algorithm>

namespace sysinfo {
namespace {

bool isOneOf(std::string_view text, std::initializer_list<std::string_view> names) {
    return std::ranges::find(names, text) != names.end();
}

} // namespace

// Each line reads as a protocol ending in a colon followed by name and value pairs, and each pair
// becomes protocol_name. A "mem" pair is in pages, so it also yields a bytes figure, pushed first:
// "TCP: inuse 5 mem 3" with pageSize 4096 gives TCP_inuse 5, TCP_mem_bytes 12288, TCP_mem 3.
void parseSockStatFigures(std::string_view sockstat, double pageSize, std::vector<NamedFigure>& out) {
    forEachLine(sockstat, [&](std::string_view line) {
        const auto fields = splitFields(line);
        // At least one full pair is needed; lines without a leading "name:" are skipped.
        if (fields.size() < 3 || !fields[0].ends_with(':')) return;
        const auto protocol = fields[0].substr(0, fields[0].size() - 1);
        // A trailing name with no value is dropped, and an unparsable value skips only its own
        // pair.
        for (std::size_t i = 1; i + 1 < fields.size(); i += 2) {
            const auto value = parseNumber(fields[i + 1]);
            if (!value) continue;
            std::string name(protocol);
            name += '_';
            name += fields[i];
            if (fields[i] == "mem") out.push_back({name + "_bytes", *value * pageSize});
            out.push_back({std::move(name), *value});
        }
    });
}

bool isDefaultNetstatField(std::string_view protocol, std::string_view field) {
    // These two error fields are kept for every protocol, including ones not listed below.
    if (field == "InErrors" || field == "InErrs") return true;
    if (protocol == "Ip") return field == "Forwarding";
    if (protocol == "Ip6" || protocol == "IpExt") return field == "InOctets" || field == "OutOctets";
    if (protocol == "Icmp" || protocol == "Icmp6") return field == "InMsgs" || field == "OutMsgs";
    if (protocol == "TcpExt")
        return field.starts_with("Listen") || field.starts_with("Syncookies") || field == "TCPSynRetrans" ||
               field == "TCPTimeouts";
    if (protocol == "Tcp")
        return isOneOf(field,
                       {"ActiveOpens", "InSegs", "OutSegs", "OutRsts", "PassiveOpens", "RetransSegs", "CurrEstab"});
    if (protocol == "Udp" || protocol == "Udp6")
        return isOneOf(field, {"InDatagrams", "OutDatagrams", "NoPorts", "RcvbufErrors", "SndbufErrors"});
    return false;
}

// Lines come in pairs, a header of field names and then a line of values under the same "Proto:"
// token. For example, "Tcp: ActiveOpens InSegs" and "Tcp: 4 100" give Tcp_ActiveOpens 4 and
// Tcp_InSegs 100. A header with no values line after it adds nothing and causes no error.
Result<void> parseSnmpPairs(std::string_view text, std::vector<NamedFigure>& out) {
    std::optional<std::string_view> header;
    std::optional<std::string> malformed;
    forEachLine(text, [&](std::string_view line) {
        // Blank lines do not break a pair. After the first mismatch, every later line is ignored,
        // so the error names the first bad line.
        if (line.empty() || malformed) return;
        if (!header) {
            header = line;
            return;
        }
        const auto names = splitFields(*header);
        const auto values = splitFields(line);
        // Cleared so that the next non-blank line starts a new pair whether this one matched or
        // not.
        header.reset();
        if (names.empty() || values.empty() || names[0] != values[0] || names.size() != values.size()) {
            malformed = std::string(values.empty() ? line : values[0]);
            return;
        }
        const auto protocol = names[0].substr(0, names[0].size() - 1);
        for (std::size_t i = 1; i < names.size(); ++i) {
            if (!isDefaultNetstatField(protocol, names[i])) continue;
            if (const auto value = parseNumber(values[i]))
                out.push_back({std::string(protocol) + "_" + std::string(names[i]), *value});
        }
    });
    if (malformed) return std::unexpected("malformed protocol line " + *malformed);
    return {};
}

void parseSnmp6(std::string_view text, std::vector<NamedFigure>& out) {
    forEachLine(text, [&](std::string_view line) {
        const auto fields = splitFields(line);
        if (fields.size() != 2) return;
        const auto six = fields[0].find('6'); // "Ip6InOctets", "UdpLite6InErrors"
        if (six == std::string_view::npos) return;
        // The protocol keeps its "6", so "UdpLite6InErrors" yields UdpLite6_InErrors, which is
        // accepted through the any-protocol error fields.
        const auto protocol = fields[0].substr(0, six + 1), field = fields[0].substr(six + 1);
        if (!isDefaultNetstatField(protocol, field)) return;
        if (const auto value = parseNumber(fields[1]))
            out.push_back({std::string(protocol) + "_" + std::string(field), *value});
    });
}

} // namespace sysinfo
