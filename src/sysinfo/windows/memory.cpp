// GlobalMemoryStatusEx: total and available physical memory, and the OS's own load figure.
#include "sysinfo/sysinfo.h"
#include "win32/errors.h"

namespace sysinfo {

Result<MemoryStatus> memoryStatus(const System&) {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return std::unexpected(win32::apiError("GlobalMemoryStatusEx", GetLastError()));
    return MemoryStatus{status.ullTotalPhys, status.ullAvailPhys, status.dwMemoryLoad};
}

} // namespace sysinfo
