/*
 * Declares the writers that turn system-information readings into metric families. Each writer
 * appends to one shared Exposition. They are grouped by collector, and later groups name the
 * source file that defines them. A writer emits the HELP and TYPE header and then the samples for
 * its readings, so the order of calls is the order of the families in the output text.
 */
#pragma once
// The families of each collector, in node_exporter's names, labels, units and types.
#include "snapshot/exposition.h"
#include "snapshot/metrics.h"

namespace snapshot {

void writeCpu(Exposition& out, const sysinfo::KernelCounters& kernel);
void writeStat(Exposition& out, const sysinfo::KernelCounters& kernel);
void writeMemory(Exposition& out, const std::vector<sysinfo::MemoryField>& fields);
void writeLoad(Exposition& out, const sysinfo::LoadAverage& load);
void writePressure(Exposition& out, const sysinfo::Figures<sysinfo::Stall>& stalls);
void writeUname(Exposition& out, const sysinfo::KernelIdentity& identity);
void writeOs(Exposition& out, const sysinfo::OsRelease& release);
void writeFileHandles(Exposition& out, const sysinfo::FileHandles& handles);
void writeVmStat(Exposition& out, const sysinfo::Figures<sysinfo::VmFigure>& vmstat);

// Writes each volume's usage figures; a volume whose query failed shows only in
// node_filesystem_device_error.
void writeFileSystems(Exposition& out, const std::vector<FileSystemSeries>& filesystems);
// A disk family is omitted when no disk has its figure.
void writeDisks(Exposition& out, const std::vector<sysinfo::DiskStats>& disks);
void writeTraffic(Exposition& out, const std::vector<sysinfo::InterfaceTraffic>& interfaces);
// Writes node_network_info for every link, and its header even for an empty list.
void writeLinks(Exposition& out, const std::vector<sysinfo::InterfaceLink>& links);

// node_sockstat_* gauges and node_netstat_* untyped figures, one family each.
void writeNamed(Exposition& out, std::string_view prefix, std::string_view type,
                const std::vector<sysinfo::NamedFigure>& figures);
void writeSelf(Exposition& out, const sysinfo::Figures<sysinfo::SelfFigure>& self);

// sensor_families.cpp: the hwmon, thermal_zone and powersupplyclass collectors.
void writeHardwareMonitors(Exposition& out, const sysinfo::HardwareMonitors& monitors);
void writeThermalZones(Exposition& out, const sysinfo::ThermalZones& zones);
void writePowerSupplies(Exposition& out, const std::vector<sysinfo::PowerSupply>& supplies);

// network_table_families.cpp: the arp, conntrack, softnet, udp_queues and timex collectors.
void writeArp(Exposition& out, const std::vector<sysinfo::DeviceCount>& entries);
void writeConntrack(Exposition& out, const sysinfo::Figures<sysinfo::ConntrackFigure>& conntrack);
void writeSoftnet(Exposition& out, const std::vector<sysinfo::SoftnetCpu>& cpus);
void writeUdpQueues(Exposition& out, const std::vector<sysinfo::UdpQueue>& queues);
void writeTimex(Exposition& out, const sysinfo::Figures<sysinfo::ClockFigure>& clock);

} // namespace snapshot
