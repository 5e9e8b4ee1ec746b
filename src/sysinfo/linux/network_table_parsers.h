#pragma once
// The pure parsers of the network tables and of the kernel clock's state, each over what the kernel
// gave.
#include "sysinfo/clock_discipline.h"
#include "sysinfo/network_tables.h"

#include <string_view>

namespace sysinfo {

// /proc/net/arp: the entries of each device, in device order.
Result<std::vector<DeviceCount>> parseArpTable(std::string_view arp);

// /proc/net/stat/nf_conntrack: a header line naming the columns, then one line of hex counts per
// processor; the statistics summed, found by their column names.
Result<void> parseConntrackStatistics(std::string_view table, Figures<ConntrackFigure>& out);

// /proc/net/softnet_stat: one line of hex counts per online processor. Kernels since 5.10 give the
// processor's number in the 13th column; before, the lines are numbered in order (which is the
// processor's number only while none is offline).
Result<std::vector<SoftnetCpu>> parseSoftnetStat(std::string_view table);

// /proc/net/udp or udp6: the "tx_queue:rx_queue" column (hex) summed over the sockets.
Result<UdpQueue> parseUdpQueues(std::string_view table, std::string ip);

// What adjtimex(2) gave (struct timex, with the clock state it returned).
struct KernelClock {
    int state = 0; // TIME_OK .. TIME_ERROR
    long long offset = 0, freq = 0, maxerror = 0, esterror = 0;
    int status = 0;
    long long constant = 0, tick = 0, ppsfreq = 0, jitter = 0;
    int shift = 0;
    long long stabil = 0, jitcnt = 0, calcnt = 0, errcnt = 0, stbcnt = 0;
    int tai = 0;
};
Figures<ClockFigure> clockFiguresFrom(const KernelClock& clock);

} // namespace sysinfo
