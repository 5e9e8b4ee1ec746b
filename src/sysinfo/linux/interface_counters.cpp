// Stands in for GetAdaptersAddresses + GetIfEntry2 per adapter: /proc/net/dev's sixteen counters
// per interface, and /sys/class/net/<interface>/ for the link: operstate ("up" counts as up),
// carrier, mtu, speed (Mbit/s, as bytes per second; none where the driver reports none), address,
// broadcast, duplex and ifalias. An attribute the driver refuses to give is left out.
#include "counter_parsers.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace sysinfo {
namespace {

// The value of one attribute file without its line feed, read through the interface's folder.
std::optional<std::string> attribute(int folder, const char* name) {
    const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::array<char, 512> buffer;
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    ::close(fd);
    if (got < 0) return std::nullopt;
    std::string_view text(buffer.data(), static_cast<std::size_t>(got));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return std::string(text);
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

// The interfaces of /sys/class/net, each read through its own folder's descriptor.
Result<std::vector<InterfaceLink>> readInterfaceLinks(const System& system) {
    const auto base = underRoot(system, "/sys/class/net");
    const DirectoryHandle directory(::opendir(base.c_str()));
    if (!directory) return std::unexpected("open /sys/class/net: " + errorText(errno));
    std::vector<InterfaceLink> links;
    while (const dirent* entry = ::readdir(directory.get())) {
        if (entry->d_name[0] == '.') continue;
        const int folder = ::openat(::dirfd(directory.get()), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) continue; // not an interface folder, or gone since the listing
        InterfaceLink link;
        link.device = entry->d_name;
        link.operstate = attribute(folder, "operstate").value_or("");
        link.figures.set(LinkFigure::up, link.operstate == "up" ? 1 : 0);
        if (const auto carrier = attribute(folder, "carrier"))
            if (const auto value = parseNumber(*carrier)) link.figures.set(LinkFigure::carrier, *value);
        if (const auto mtu = attribute(folder, "mtu"))
            if (const auto value = parseNumber(*mtu)) link.figures.set(LinkFigure::mtuBytes, *value);
        if (const auto speed = attribute(folder, "speed"))
            if (const auto value = parseNumber(*speed); value && *value >= 0)
                link.figures.set(LinkFigure::speedBytes, *value * 1000 * 1000 / 8);
        link.address = attribute(folder, "address").value_or("");
        link.broadcast = attribute(folder, "broadcast").value_or("");
        link.duplex = attribute(folder, "duplex").value_or("");
        link.ifalias = attribute(folder, "ifalias").value_or("");
        ::close(folder);
        links.push_back(std::move(link));
    }
    std::ranges::sort(links, {}, &InterfaceLink::device);
    return links;
}

} // namespace sysinfo
