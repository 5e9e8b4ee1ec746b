// /proc/net/dev (net/core/net-procfs.c), /sys/class/net/<interface>/ (net/core/net-sysfs.c) and
// rtnetlink's RTM_GETLINK dump (net/core/rtnetlink.c).
// Stands in for GetAdaptersAddresses + GetIfEntry2 per adapter: /proc/net/dev's sixteen counters
// per interface, and the link as /sys/class/net/<interface>/ shows it: operstate ("up" counts as
// up), carrier, mtu, speed (Mbit/s, as bytes per second; none where the driver reports none),
// address, broadcast, duplex and ifalias, and the packets dropped for want of a protocol handler
// (rx_nohandler, which /proc/net/dev lacks). An attribute the driver refuses to give is left out.
// On this machine's own root the link facts come from one rtnetlink dump, which carries the very
// fields those files print, at a tenth of the cost of opening a file per fact; only speed and
// duplex, which it lacks, are read from the files, and only for running interfaces other than the
// loopback, for which the files always refuse. Below another root (a host's tree seen from a
// container, a fixture machine) the files are all there is.
#include "counter_parsers.h"
#include "facility_state.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace sysinfo {
namespace {

// The kernel's operstate words, by IFLA_OPERSTATE's value (RFC 2863).
constexpr std::string_view operstates[] = {"unknown", "notpresent", "down", "lowerlayerdown",
                                           "testing", "dormant",    "up"};

std::string hexAddress(const unsigned char* bytes, std::size_t length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        if (i > 0) text += ':';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// Speed and duplex, which rtnetlink does not carry, from the interface's folder.
void readSpeedAndDuplex(const System& system, InterfaceLink& link) {
    const FileDescriptor opened(
        ::open(underRoot(system, "/sys/class/net/" + link.device).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int folder = opened.get();
    if (folder < 0) return;
    if (const auto speed = attributeAt(folder, "speed"))
        if (const auto value = parseNumber(*speed); value && *value >= 0)
            link.figures.set(LinkFigure::speedBytes, *value * 1000 * 1000 / 8);
    link.duplex = attributeAt(folder, "duplex").value_or("");
}

// One RTM_NEWLINK message of the dump.
void addLink(const System& system, const nlmsghdr* message, std::vector<InterfaceLink>& links) {
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(message));
    InterfaceLink link;
    std::optional<unsigned> carrier;
    int length = static_cast<int>(IFLA_PAYLOAD(message));
    for (const rtattr* attribute = IFLA_RTA(info); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        const auto* data = static_cast<const unsigned char*>(RTA_DATA(attribute));
        const auto size = RTA_PAYLOAD(attribute);
        switch (attribute->rta_type) {
        case IFLA_IFNAME:
            link.device.assign(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
            break;
        case IFLA_IFALIAS:
            link.ifalias.assign(reinterpret_cast<const char*>(data),
                                strnlen(reinterpret_cast<const char*>(data), size));
            break;
        case IFLA_ADDRESS:
            link.address = hexAddress(data, size);
            break;
        case IFLA_BROADCAST:
            link.broadcast = hexAddress(data, size);
            break;
        case IFLA_MTU:
            if (size >= 4) link.figures.set(LinkFigure::mtuBytes, *reinterpret_cast<const std::uint32_t*>(data));
            break;
        case IFLA_OPERSTATE:
            if (size >= 1) link.operstate = data[0] < std::size(operstates) ? operstates[data[0]] : "unknown";
            break;
        case IFLA_CARRIER:
            if (size >= 1) carrier = data[0];
            break;
        case IFLA_STATS64: // the one counter /proc/net/dev lacks (Linux 4.6 and later)
            if (size >= offsetof(rtnl_link_stats64, rx_nohandler) + sizeof(std::uint64_t)) {
                rtnl_link_stats64 stats{};
                std::memcpy(&stats, data, std::min<std::size_t>(size, sizeof stats));
                link.figures.set(LinkFigure::receiveNohandler, static_cast<double>(stats.rx_nohandler));
            }
            break;
        default:
            break;
        }
    }
    if (link.device.empty()) return;
    link.figures.set(LinkFigure::up, link.operstate == "up" ? 1 : 0);
    const bool running = (info->ifi_flags & IFF_UP) != 0;
    // The carrier file refuses an interface that is not up.
    if (carrier && running) link.figures.set(LinkFigure::carrier, *carrier);
    if (running && (info->ifi_flags & IFF_LOOPBACK) == 0) readSpeedAndDuplex(system, link);
    links.push_back(std::move(link));
}

Result<std::vector<InterfaceLink>> dumpLinks(const System& system, int socket);

// The route netlink socket, kept between readings: opening one costs more than the dump of a few
// links. Used by one reader at a time; a reader that leaves it in doubt (an error midway through a
// dump) closes it, and the next opens anew.
struct RouteSocket {
    std::mutex lock;
    FileDescriptor socket;
};

Result<std::vector<InterfaceLink>> readLinksOverNetlink(const System& system) {
    auto& held = facilityState<RouteSocket>(system);
    const std::scoped_lock dumping(held.lock);
    if (!held.socket) held.socket = FileDescriptor(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!held.socket) return std::unexpected("netlink socket: " + errorText(errno));
    auto links = dumpLinks(system, held.socket.get());
    if (!links) held.socket = FileDescriptor(); // what is left of the dump must not meet the next one
    return links;
}

Result<std::vector<InterfaceLink>> dumpLinks(const System& system, int socket) {
    struct {
        nlmsghdr header;
        ifinfomsg info;
        rtattr maskAttribute;
        std::uint32_t mask;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.info.ifi_family = AF_UNSPEC;
    request.maskAttribute.rta_type = IFLA_EXT_MASK;
    request.maskAttribute.rta_len = RTA_LENGTH(sizeof(std::uint32_t));
    request.mask = 0; // with the statistics, for rx_nohandler; the other counters come from /proc/net/dev
    if (::send(socket, &request, sizeof request, 0) < 0)
        return std::unexpected("netlink send: " + errorText(errno));

    std::vector<InterfaceLink> links;
    alignas(nlmsghdr) std::array<char, 32 * 1024> buffer;
    for (;;) {
        const ssize_t got = ::recv(socket, buffer.data(), buffer.size(), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected("netlink receive: " + errorText(errno));
        }
        auto length = static_cast<unsigned>(got);
        for (auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(message, length);
             message = NLMSG_NEXT(message, length)) {
            if (message->nlmsg_type == NLMSG_DONE) {
                std::ranges::sort(links, {}, &InterfaceLink::device);
                return links;
            }
            if (message->nlmsg_type == NLMSG_ERROR) return std::unexpected("netlink: the link dump was refused");
            if (message->nlmsg_type == RTM_NEWLINK) addLink(system, message, links);
        }
        if (got == 0) return std::unexpected("netlink: the dump ended early");
    }
}

// The interfaces of /sys/class/net, each read through its own folder's descriptor.
Result<std::vector<InterfaceLink>> readLinksFromFiles(const System& system) {
    const auto base = underRoot(system, "/sys/class/net");
    const DirectoryHandle directory(::opendir(base.c_str()));
    if (!directory) return std::unexpected("open /sys/class/net: " + errorText(errno));
    std::vector<InterfaceLink> links;
    while (const dirent* entry = ::readdir(directory.get())) {
        if (entry->d_name[0] == '.') continue;
        const FileDescriptor opened(::openat(::dirfd(directory.get()), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const int folder = opened.get();
        if (folder < 0) continue; // not an interface folder, or gone since the listing
        InterfaceLink link;
        link.device = entry->d_name;
        link.operstate = attributeAt(folder, "operstate").value_or("");
        link.figures.set(LinkFigure::up, link.operstate == "up" ? 1 : 0);
        if (const auto carrier = attributeAt(folder, "carrier"))
            if (const auto value = parseNumber(*carrier)) link.figures.set(LinkFigure::carrier, *value);
        if (const auto mtu = attributeAt(folder, "mtu"))
            if (const auto value = parseNumber(*mtu)) link.figures.set(LinkFigure::mtuBytes, *value);
        if (const auto speed = attributeAt(folder, "speed"))
            if (const auto value = parseNumber(*speed); value && *value >= 0)
                link.figures.set(LinkFigure::speedBytes, *value * 1000 * 1000 / 8);
        link.address = attributeAt(folder, "address").value_or("");
        link.broadcast = attributeAt(folder, "broadcast").value_or("");
        link.duplex = attributeAt(folder, "duplex").value_or("");
        if (const auto nohandler = attributeAt(folder, "statistics/rx_nohandler"))
            if (const auto value = parseNumber(*nohandler)) link.figures.set(LinkFigure::receiveNohandler, *value);
        link.ifalias = attributeAt(folder, "ifalias").value_or("");
        links.push_back(std::move(link));
    }
    std::ranges::sort(links, {}, &InterfaceLink::device);
    return links;
}

} // namespace

Result<std::vector<InterfaceTraffic>> parseNetDevTraffic(std::string_view netdev) {
    std::vector<InterfaceTraffic> interfaces;
    std::optional<std::string> malformed;
    forEachLine(netdev, [&](std::string_view line) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || malformed) return; // the two header lines
        const auto name = splitFields(line.substr(0, colon));
        const auto fields = splitFields(line.substr(colon + 1));
        InterfaceTraffic traffic{name.empty() ? std::string() : std::string(name[0]), {}};
        for (std::size_t i = 0; i < Figures<TrafficFigure>::size; ++i) {
            const auto value = i < fields.size() ? parseUnsigned(fields[i]) : std::nullopt;
            if (!value || name.empty()) {
                malformed = traffic.device;
                return;
            }
            traffic.figures.set(static_cast<TrafficFigure>(i), static_cast<double>(*value));
        }
        interfaces.push_back(std::move(traffic));
    });
    if (malformed) return std::unexpected("/proc/net/dev: malformed counters of interface " + *malformed);
    return interfaces;
}

Result<std::vector<InterfaceLink>> readInterfaceLinks(const System& system) {
    return isLive(system) ? readLinksOverNetlink(system) : readLinksFromFiles(system);
}

} // namespace sysinfo
