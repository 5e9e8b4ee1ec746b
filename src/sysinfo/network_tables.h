#pragma once
// The kernel's network tables that node_exporter's default collectors read beside the interface
// counters: the neighbour (ARP) table, connection tracking, the per-processor packet queues and the
// bytes waiting in UDP sockets. Each part is absent where the OS keeps no such table.
#include "sysinfo/counters.h"

#include <string>
#include <vector>

namespace sysinfo {

// Entries of the IPv4 neighbour table, per interface.
struct DeviceCount {
    std::string device;
    double count = 0;
};

// The table's size and limit, and its statistics summed over the processors. The statistics are
// not set where the kernel gives no statistics table.
enum class ConntrackFigure {
    entries,
    entriesLimit,
    found,
    invalid,
    ignore,
    insert,
    insertFailed,
    drop,
    earlyDrop,
    searchRestart,
    count
};

// One processor's receive processing: packets processed, dropped from a full backlog, and the
// times its budget ran out with work left.
struct SoftnetCpu {
    unsigned cpu = 0;
    double processed = 0, dropped = 0, timesSqueezed = 0;
};

// Bytes queued to send and to receive, over every UDP socket of one IP version ("v4", "v6").
struct UdpQueue {
    std::string ip;
    double transmit = 0, receive = 0;
};

struct NetworkTables {
    Part<std::vector<DeviceCount>> arp;
    Part<Figures<ConntrackFigure>> conntrack; // fails where conntrack is not loaded
    Part<std::vector<SoftnetCpu>> softnet;
    Part<std::vector<UdpQueue>> udpQueues;
};

NetworkTables readNetworkTables(const System& system);

} // namespace sysinfo
