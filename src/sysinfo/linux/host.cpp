// Stands in for the registry's product name and RtlGetVersion: os-release's PRETTY_NAME as the
// platform and the kernel release as its version; GetTickCount64 becomes the boot clock of
// /proc/uptime (it counts suspended time too, as the tick count does). As on Windows, the facts
// fail as a whole when the host name cannot be read. Windows' machine identifier has no stand-in:
// /etc/machine-id is missing or empty in most container images and reads "uninitialized" on first
// boot, and neither the platform nor the uptime has anything to do with it.
#include "sysinfo/platform_rules.h"
#include "proc_files.h"

#include <cmath>
#include <cstdlib>

namespace sysinfo {
namespace {

std::string_view firstLine(std::string_view text) { return text.substr(0, text.find('\n')); }

Result<std::string> readOsRelease(const System& system) {
    auto text = readSystemFile(system, "/etc/os-release");
    if (!text) text = readSystemFile(system, "/usr/lib/os-release");
    return text;
}

} // namespace

std::string parseOsReleaseName(std::string_view osRelease) {
    std::string name = "Linux";
    forEachLine(osRelease, [&](std::string_view line) {
        if (!line.starts_with("PRETTY_NAME=")) return;
        auto value = line.substr(12);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.remove_suffix(1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        name.clear();
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            name += value[i];
        }
    });
    return name;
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

    return HostFacts{parseOsReleaseName(*osRelease), std::string(firstLine(*release)), *uptime};
}

} // namespace sysinfo
