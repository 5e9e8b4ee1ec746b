#pragma once
// Text rules of the Windows host facts and counters, kept apart from the API calls so that they
// are tested on every OS.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace sysinfo {

// "Windows 10 Pro" with build 22000 or later reads "Microsoft Windows 11 Pro"; a service pack
// text, when the registry has one, follows after a blank.
std::string windowsPlatformName(std::string_view productName, std::optional<std::string_view> currentBuildNumber,
                                std::optional<std::string_view> csdVersion);

// "10.0.22631.4317 Build 22631.4317"
std::string windowsPlatformVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t build, std::uint32_t ubr);

// The machine identifier must have the 36 characters of a GUID.
std::expected<void, std::string> checkMachineGuid(std::string_view guid);

// Disk-performance times come in 100 ns units; whole seconds, each division truncating.
std::uint64_t wholeSecondsFrom100ns(std::uint64_t units);

// One partition-listing warning line: "\tError 0: The device is not ready.\n".
std::string driveWarningLine(int index, std::string_view osText);

} // namespace sysinfo
