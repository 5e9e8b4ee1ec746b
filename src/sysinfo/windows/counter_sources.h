#pragma once
// The Windows facilities' own readings, one file each, from which both endpoints take their figures.
#include "sysinfo/counters.h"

#include <windows.h>

namespace sysinfo {

// GlobalMemoryStatusEx.
Result<MEMORYSTATUSEX> readPhysicalMemory();

// NtQuerySystemInformation's per-processor times of every processor group, and the boot time.
Result<KernelCounters> readProcessorTimes();

// GlobalMemoryStatusEx, the page files as swap, and the free page lists where the OS lets us see them.
Result<std::vector<MemoryField>> readMemoryFields();

// The kernel's identity as uname(2) would give it: "Windows", the computer's DNS names, the version text.
Result<KernelIdentity> readKernelIdentity();

// IOCTL_DISK_PERFORMANCE on each disk device present, its counts carried across their 32-bit wraps.
Result<std::vector<DiskStats>> readPhysicalDisks(CarriedDiskCounts& carried);

// GetAdaptersAddresses with GetIfEntry2 per adapter, named by its friendly name.
struct AdapterReading {
    std::vector<InterfaceTraffic> traffic;
    std::vector<InterfaceLink> links;
};
Result<AdapterReading> readAdapters();

// GetProcessTimes and GetProcessMemoryInfo of this process.
Figures<SelfFigure> readSelf();

} // namespace sysinfo
