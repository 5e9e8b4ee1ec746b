// Stands in for GetAdaptersAddresses + GetIfEntry2: /proc/net/dev summed over every interface,
// loopback and down ones included. Unicast received = packets − multicast; Linux keeps no
// multicast count for sending, so sent packets are all sent packets.
// Stands in for GetExtendedTcpTable/GetExtendedUdpTable: the kernel's own socket counts in
// /proc/net/sockstat and sockstat6 (TCP in use and in TIME_WAIT, UDP in use), the same rows
// /proc/net/tcp, tcp6, udp and udp6 list, without walking the hash tables.
#include "proc_files.h"

namespace sysinfo {

Result<InterfaceCounters> parseNetDev(std::string_view netdev) {
    InterfaceCounters sum;
    std::optional<std::string> malformed;
    forEachLine(netdev, [&](std::string_view line) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || malformed) return; // the two header lines
        const auto fields = splitFields(line.substr(colon + 1));
        std::uint64_t value[16] = {};
        for (std::size_t i = 0; i < 16; ++i) {
            const auto parsed = i < fields.size() ? parseUnsigned(fields[i]) : std::nullopt;
            if (!parsed) {
                const auto name = splitFields(line.substr(0, colon));
                malformed = name.empty() ? std::string() : std::string(name[0]);
                return;
            }
            value[i] = *parsed;
        }
        // receive: bytes packets errs drop fifo frame compressed multicast; transmit: bytes packets ...
        sum.bytesRecv += value[0];
        sum.packetsRecv += value[1] - std::min(value[7], value[1]);
        sum.bytesSent += value[8];
        sum.packetsSent += value[9];
    });
    if (malformed) return std::unexpected("/proc/net/dev: malformed counters of interface " + *malformed);
    return sum;
}

Result<InterfaceCounters> interfaceCounters(const System& system) {
    const auto text = readSystemFile(system, "/proc/net/dev");
    if (!text) return std::unexpected(text.error());
    return parseNetDev(*text);
}

std::int64_t parseSockStat(std::string_view sockstat) {
    std::int64_t sockets = 0;
    forEachLine(sockstat, [&](std::string_view line) {
        const auto fields = splitFields(line);
        if (fields.empty()) return;
        const bool tcp = fields[0] == "TCP:" || fields[0] == "TCP6:";
        const bool udp = fields[0] == "UDP:" || fields[0] == "UDP6:";
        if (!tcp && !udp) return;
        for (std::size_t i = 1; i + 1 < fields.size(); i += 2) {
            // TIME_WAIT sockets are counted once for both families, on the IPv4 line.
            if (fields[i] == "inuse" || (tcp && fields[i] == "tw")) {
                if (const auto value = parseUnsigned(fields[i + 1])) sockets += static_cast<std::int64_t>(*value);
            }
        }
    });
    return sockets;
}

std::int64_t countSockets(const System& system) {
    std::int64_t sockets = 0;
    for (const auto* path : {"/proc/net/sockstat", "/proc/net/sockstat6"}) {
        if (const auto text = readSystemFile(system, path)) sockets += parseSockStat(*text);
    }
    return sockets;
}

} // namespace sysinfo
