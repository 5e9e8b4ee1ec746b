/*
 * Builds the OS name and version strings, the machine-id check and the drive warning lines from
 * plain values, without calling the OS.
 */
#include "sysinfo/windows_text_rules.h"

#include "quote_text.h"

#include <charconv>

namespace sysinfo {

std::string windowsPlatformName(std::string_view productName, std::optional<std::string_view> currentBuildNumber,
                                std::optional<std::string_view> csdVersion) {
    // Cut at the first NUL, in case the value carries its terminator.
    std::string name(productName.substr(0, productName.find('\0')));
    // Windows 11 kept "Windows 10" in ProductName; its build number tells them apart.
    if (const auto ten = name.find("Windows 10"); ten != std::string::npos && currentBuildNumber) {
        // E.g. "Windows 10 Pro" with build "22631" becomes "Microsoft Windows 11 Pro"; build
        // "19045", or one with any non-digit, keeps Windows 10. Only the first "Windows 10" is
        // replaced.
        long long build = 0;
        const auto text = *currentBuildNumber;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), build);
        if (error == std::errc() && end == text.data() + text.size() && build >= 22000)
            name.replace(ten, 10, "Windows 11");
    }
    // A name already starting with Microsoft keeps its text; a service pack string is appended
    // after one space.
    if (!name.starts_with("Microsoft")) name.insert(0, "Microsoft ");
    if (csdVersion) {
        name += ' ';
        name += *csdVersion;
    }
    return name;
}

std::string windowsPlatformVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t build, std::uint32_t ubr) {
    const auto number = [](std::uint32_t value) { return std::to_string(value); };
    // Build and update revision appear twice: 10, 0, 19045, 3803 give "10.0.19045.3803 Build
    // 19045.3803".
    return number(major) + "." + number(minor) + "." + number(build) + "." + number(ubr) + " Build " + number(build) +
           "." + number(ubr);
}

// Only the length, 36 characters, is checked, not which characters they are.
std::expected<void, std::string> checkMachineGuid(std::string_view guid) {
    // Verbatim: users and log scrapers match this text byte for byte.
    if (guid.size() != 36) return std::unexpected("HostID incorrect: " + quoteText(guid) + "\n");
    return {};
}

// Truncates: 25,000,000 units give 2 seconds.
std::uint64_t wholeSecondsFrom100ns(std::uint64_t units) { return units / 10000 / 1000; }

std::string driveWarningLine(int index, std::string_view osText) {
    // E.g. index 0 and "The device is not ready." give a tab, "Error 0: The device is not ready."
    // and a newline.
    return "\tError " + std::to_string(index) + ": " + std::string(osText) + "\n";
}

} // namespace sysinfo
