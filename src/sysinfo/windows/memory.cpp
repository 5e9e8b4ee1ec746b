// GlobalMemoryStatusEx: total and available physical memory, and the OS's own load figure; the
// dashboard's memory and the scrape's memory fields both come from this one call.
#include "counter_sources.h"
#include "win32/errors.h"

namespace sysinfo {

Result<MEMORYSTATUSEX> readPhysicalMemory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return std::unexpected(win32::apiError("GlobalMemoryStatusEx", GetLastError()));
    return status;
}

Result<MemoryStatus> memoryStatus(const System&) {
    const auto status = readPhysicalMemory();
    if (!status) return std::unexpected(status.error());
    return MemoryStatus{status->ullTotalPhys, status->ullAvailPhys, status->dwMemoryLoad};
}

} // namespace sysinfo
