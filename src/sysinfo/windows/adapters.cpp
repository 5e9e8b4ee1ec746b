// Each adapter GetAdaptersAddresses lists (loopback and down ones too), named by its friendly
// name, with GetIfEntry2's counters: packets are unicast and non-unicast together, as Linux
// counts them; errors and discards (drop). Windows counts no multicast packets apart from
// broadcast ones, and no fifo, frame, compressed, collision or carrier-loss events, so those
// families are absent. The link:
// up when the operational status is up, carrier when the medium is connected, the MTU, the
// transmit speed in bytes per second, the hardware address, and the status in Linux's words.
#include "adapter_list.h"
#include "counter_sources.h"
#include "windows_rules.h"
#include "win32/errors.h"
#include "win32/text.h"

#include <netioapi.h>

#include <optional>
#include <vector>

namespace sysinfo {
namespace {

std::string hardwareAddress(const MIB_IF_ROW2& row) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (ULONG i = 0; i < row.PhysicalAddressLength && i < IF_MAX_PHYS_ADDRESS_LENGTH; ++i) {
        if (i > 0) text += ':';
        text += digits[row.PhysicalAddress[i] >> 4];
        text += digits[row.PhysicalAddress[i] & 15];
    }
    return text;
}

std::string operstate(IF_OPER_STATUS status) {
    switch (status) {
    case IfOperStatusUp:
        return "up";
    case IfOperStatusDown:
        return "down";
    case IfOperStatusTesting:
        return "testing";
    case IfOperStatusDormant:
        return "dormant";
    case IfOperStatusNotPresent:
        return "notpresent";
    case IfOperStatusLowerLayerDown:
        return "lowerlayerdown";
    default:
        return "unknown";
    }
}

} // namespace

Result<AdapterReading> readAdapters() {
    const auto adapters = AdapterList::read(GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                                            GAA_FLAG_SKIP_DNS_SERVER);
    if (!adapters) return std::unexpected(adapters.error());
    AdapterReading reading;
    std::optional<std::string> failure;
    adapters->forEach([&](const IP_ADAPTER_ADDRESSES& adapter) {
        MIB_IF_ROW2 row;
        if (const DWORD error = readInterfaceRow(adapter, row); error != NO_ERROR) {
            if (adapterGoneSinceListed(error)) return true;
            failure = win32::apiError("GetIfEntry2", error);
            return false;
        }
        const std::string name = adapter.FriendlyName != nullptr ? win32::narrow(adapter.FriendlyName) : std::string();

        InterfaceTraffic traffic{name, {}};
        const auto set = [&](TrafficFigure figure, ULONG64 value) {
            traffic.figures.set(figure, static_cast<double>(value));
        };
        set(TrafficFigure::receiveBytes, row.InOctets);
        set(TrafficFigure::receivePackets, row.InUcastPkts + row.InNUcastPkts);
        set(TrafficFigure::receiveErrs, row.InErrors);
        set(TrafficFigure::receiveDrop, row.InDiscards);
        set(TrafficFigure::transmitBytes, row.OutOctets);
        set(TrafficFigure::transmitPackets, row.OutUcastPkts + row.OutNUcastPkts);
        set(TrafficFigure::transmitErrs, row.OutErrors);
        set(TrafficFigure::transmitDrop, row.OutDiscards);
        reading.traffic.push_back(std::move(traffic));

        InterfaceLink link;
        link.device = name;
        link.operstate = operstate(row.OperStatus);
        link.address = hardwareAddress(row);
        link.figures.set(LinkFigure::up, row.OperStatus == IfOperStatusUp ? 1 : 0);
        link.figures.set(LinkFigure::carrier, row.MediaConnectState == MediaConnectStateConnected ? 1 : 0);
        link.figures.set(LinkFigure::mtuBytes, row.Mtu);
        // Packets of a protocol nothing on the machine handles: rx_nohandler's meaning.
        link.figures.set(LinkFigure::receiveNohandler, static_cast<double>(row.InUnknownProtos));
        // An unknown speed reads as all bits set.
        if (row.TransmitLinkSpeed != 0 && row.TransmitLinkSpeed != ~0ULL)
            link.figures.set(LinkFigure::speedBytes, static_cast<double>(row.TransmitLinkSpeed) / 8);
        reading.links.push_back(std::move(link));
        return true;
    });
    if (failure) return std::unexpected(*failure);
    return reading;
}

} // namespace sysinfo
