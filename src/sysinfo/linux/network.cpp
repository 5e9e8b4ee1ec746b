// /proc/net/dev (net/core/net-procfs.c) and /proc/net/sockstat, sockstat6 (net/ipv4/proc.c,
// net/ipv6/proc.c), each parsed by the one parser the scrape uses too.
// Stands in for GetAdaptersAddresses + GetIfEntry2: the counters summed over every interface,
// loopback and down ones included. Unicast received = packets − multicast; Linux keeps no
// multicast count for sending, so sent packets are all sent packets.
// Stands in for GetExtendedTcpTable/GetExtendedUdpTable: the kernel's own socket counts (TCP in use
// and in TIME_WAIT, UDP in use), the same rows /proc/net/tcp, tcp6, udp and udp6 list, without
// walking the hash tables.
#include "counter_parsers.h"

#include <unistd.h>

namespace sysinfo {

InterfaceCounters interfaceTotalsOf(const std::vector<InterfaceTraffic>& interfaces) {
    const auto count = [](const InterfaceTraffic& traffic, TrafficFigure figure) {
        return wholeCount(traffic.figures[figure]);
    };
    InterfaceCounters sum;
    for (const auto& traffic : interfaces) {
        const auto packets = count(traffic, TrafficFigure::receivePackets);
        sum.bytesRecv += count(traffic, TrafficFigure::receiveBytes);
        sum.packetsRecv += packets - std::min(count(traffic, TrafficFigure::receiveMulticast), packets);
        sum.bytesSent += count(traffic, TrafficFigure::transmitBytes);
        sum.packetsSent += count(traffic, TrafficFigure::transmitPackets);
    }
    return sum;
}

Result<InterfaceCounters> interfaceCounters(const System& system) {
    const auto text = readSystemFile(system, "/proc/net/dev");
    if (!text) return std::unexpected(text.error());
    const auto interfaces = parseNetDevTraffic(*text);
    if (!interfaces) return std::unexpected(interfaces.error());
    return interfaceTotalsOf(*interfaces);
}

std::int64_t countSockets(const System& system) {
    const auto pageSize = static_cast<double>(::sysconf(_SC_PAGESIZE));
    std::vector<NamedFigure> figures;
    for (const auto* path : {"/proc/net/sockstat", "/proc/net/sockstat6"}) {
        if (const auto text = readSystemFile(system, path)) parseSockStatFigures(*text, pageSize, figures);
    }
    return socketsIn(figures);
}

} // namespace sysinfo
