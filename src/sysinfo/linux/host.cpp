// /proc/sys/kernel/hostname and osrelease (kernel/utsname_sysctl.c), /proc/uptime
// (fs/proc/uptime.c) and os-release (through the one parser the scrape uses too).
// Stands in for the registry's product name and RtlGetVersion: PRETTY_NAME as the platform and the
// kernel release as its version; GetTickCount64 becomes the boot clock of /proc/uptime (it counts
// suspended time too, as the tick count does). As on Windows, the facts fail as a whole when the
// host name cannot be read. Windows' machine identifier has no stand-in:
// /etc/machine-id is missing or empty in most container images and reads "uninitialized" on first
// boot, and neither the platform nor the uptime has anything to do with it.
#include "counter_parsers.h"
#include "quote_text.h"

#include <cmath>
#include <cstdlib>

namespace sysinfo {
namespace {

std::string_view firstLine(std::string_view text) { return text.substr(0, text.find('\n')); }

} // namespace

std::string platformNameOf(const OsRelease& release) {
    for (const auto& [key, value] : release.keys) {
        if (key == "pretty_name" && !value.empty()) return value;
    }
    return "Linux"; // os-release(5): the name to show when PRETTY_NAME is not set
}

Result<std::uint64_t> parseUptime(std::string_view uptime) {
    const auto fields = splitFields(firstLine(uptime));
    if (fields.empty()) return std::unexpected("/proc/uptime: empty");
    const std::string first(fields[0]);
    char* end = nullptr;
    const double seconds = std::strtod(first.c_str(), &end);
    // A figure beyond 64 bits is as malformed as one that is not a number.
    if (end != first.c_str() + first.size() || !(seconds >= 0) || !(seconds < 18446744073709551616.0))
        return std::unexpected("/proc/uptime: malformed: " + quoteText(first));
    return static_cast<std::uint64_t>(seconds);
}

Result<HostFacts> hostFacts(const System& system) {
    const auto hostname = readSystemFile(system, "/proc/sys/kernel/hostname");
    if (!hostname) return std::unexpected(hostname.error());
    const auto release = readSystemFile(system, "/proc/sys/kernel/osrelease");
    if (!release) return std::unexpected(release.error());
    const auto osRelease = readOsRelease(system);
    if (!osRelease) return std::unexpected(osRelease.error());
    const auto uptimeText = readSystemFile(system, "/proc/uptime");
    if (!uptimeText) return std::unexpected(uptimeText.error());
    const auto uptime = parseUptime(*uptimeText);
    if (!uptime) return std::unexpected(uptime.error());

    return HostFacts{platformNameOf(*osRelease), std::string(firstLine(*release)), *uptime};
}

} // namespace sysinfo
