// GetSystemTimes: idle, kernel (which includes idle) and user time since boot.
#include "sysinfo/sysinfo.h"
#include "windows_rules.h"
#include "win32/errors.h"
#include "win32/file_time.h"

namespace sysinfo {

Result<CpuTimes> readCpuTimes(const System&) {
    FILETIME idle{}, kernel{}, user{};
    if (!GetSystemTimes(&idle, &kernel, &user)) return std::unexpected(win32::apiError("GetSystemTimes", GetLastError()));
    using win32::hundredNanoseconds;
    return cpuTimesFromSystemTimes(hundredNanoseconds(idle), hundredNanoseconds(kernel), hundredNanoseconds(user));
}

} // namespace sysinfo
