// GetSystemTimes: idle, kernel (which includes idle) and user time since boot.
#include "sysinfo/sysinfo.h"
#include "windows_rules.h"
#include "win32/errors.h"

namespace sysinfo {
namespace {

std::uint64_t units(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

} // namespace

Result<CpuTimes> readCpuTimes(const System&) {
    FILETIME idle{}, kernel{}, user{};
    if (!GetSystemTimes(&idle, &kernel, &user)) return std::unexpected(win32::apiError("GetSystemTimes", GetLastError()));
    return cpuTimesFromSystemTimes(units(idle), units(kernel), units(user));
}

} // namespace sysinfo
