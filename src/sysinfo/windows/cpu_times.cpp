// GetSystemTimes: idle, kernel (which includes idle) and user time since boot.
#include "sysinfo/sysinfo.h"
#include "win32/errors.h"

namespace sysinfo {
namespace {

double seconds(const FILETIME& time) {
    const auto units = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<double>(units) / 1e7; // 100 ns units
}

} // namespace

Result<CpuTimes> readCpuTimes(const System&) {
    FILETIME idle{}, kernel{}, user{};
    if (!GetSystemTimes(&idle, &kernel, &user)) return std::unexpected(win32::apiError("GetSystemTimes", GetLastError()));
    return CpuTimes{seconds(user), seconds(kernel) - seconds(idle), seconds(idle)};
}

} // namespace sysinfo
