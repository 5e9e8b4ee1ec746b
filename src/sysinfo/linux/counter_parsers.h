#pragma once
// The pure parsers of the tables one Prometheus scrape reads, each over the text of its file.
#include "proc_files.h"
#include "processes.h"
#include "sysinfo/counters.h"

#include <string_view>
#include <vector>

namespace sysinfo {

// A decimal figure, signed or with a fraction; nothing else.
std::optional<double> parseNumber(std::string_view text);

// /proc/stat: the summed and per-processor lines (in USER_HZ ticks) and btime, ctxt, processes,
// intr, procs_running and procs_blocked.
Result<KernelCounters> parseKernelCounters(std::string_view procStat);

// The dashboard's CPU times: the summed line's modes in GetSystemTimes' three.
Result<CpuTimes> cpuTimesOf(const KernelCounters& counters);

// /proc/meminfo: every line, kB figures as bytes.
Result<std::vector<MemoryField>> parseMemoryFields(std::string_view meminfo);

// The dashboard's memory status: MemTotal, MemAvailable and the load they give.
Result<MemoryStatus> memoryStatusOf(const std::vector<MemoryField>& fields);

// /proc/loadavg: the three load averages and the total of scheduling entities ("0.06 0.10 0.04
// 2/115 2378" gives 115), one record for both the scrape and the thread count.
Result<LoadAverage> parseLoadAverage(std::string_view loadavg);

// One /proc/pressure file: "some ... total=<µs>" waiting, "full ... total=<µs>" stalled.
Result<void> parsePressure(std::string_view text, Stall waiting, Stall stalled, Figures<Stall>& out);

Figures<VmFigure> parseVmStat(std::string_view vmstat);

Result<FileHandles> parseFileNr(std::string_view fileNr);

OsRelease parseOsRelease(std::string_view osRelease);

// /etc/os-release, else /usr/lib/os-release.
Result<OsRelease> readOsRelease(const System& system);

// The dashboard's platform: PRETTY_NAME, or "Linux" where it is missing or empty.
std::string platformNameOf(const OsRelease& release);

// Every device's line, in base units; the caller chooses the devices.
std::vector<DiskStats> parseDiskStatsFigures(std::string_view diskstats);

// The dashboard's counters of one disk: counts, bytes, and whole seconds truncated.
DiskCounters diskCountersOf(const DiskStats& disk);

// The whole disks of /proc/diskstats that the disk I/O totals count.
Result<std::vector<DiskStats>> readFixedDisks(const System& system);

Result<std::vector<InterfaceTraffic>> parseNetDevTraffic(std::string_view netdev);

// The dashboard's network totals: every interface's counters summed, unicast packets received.
InterfaceCounters interfaceTotalsOf(const std::vector<InterfaceTraffic>& interfaces);

// "TCP: inuse 27 orphan 1 tw 5 alloc 31 mem 3" gives TCP_inuse ... TCP_mem and TCP_mem_bytes.
void parseSockStatFigures(std::string_view sockstat, double pageSize, std::vector<NamedFigure>& out);

// /proc/net/netstat and /proc/net/snmp (header and value lines in pairs), /proc/net/snmp6 (one
// "Ip6InOctets 17" per line): the fields the exporter shows by default.
Result<void> parseSnmpPairs(std::string_view text, std::vector<NamedFigure>& out);
void parseSnmp6(std::string_view text, std::vector<NamedFigure>& out);
bool isDefaultNetstatField(std::string_view protocol, std::string_view field);

// /proc/self/stat: CPU seconds, resident and virtual bytes, start time (with the boot time).
Result<void> parseSelfStat(std::string_view stat, double bootTime, double pageSize, Figures<SelfFigure>& out);

// The soft limit of "Max open files" in /proc/self/limits; "unlimited" is the largest count.
constexpr double unlimitedOpenFiles = 18446744073709551615.0;
std::optional<double> parseOpenFilesLimit(std::string_view limits);

// uname(2).
Result<KernelIdentity> kernelIdentity();

// /sys/class/net, one entry per interface in name order.
Result<std::vector<InterfaceLink>> readInterfaceLinks(const System& system);

// Whole disks counted as the disk I/O totals count them (no partitions, virtual or stacked
// devices, removable media).
bool isFixedWholeDisk(const System& system, const std::string& name);


} // namespace sysinfo
