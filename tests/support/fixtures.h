#pragma once
// Fixture trees and the fake volume sizes that go with them.
#include "golden.h"
#include "sysinfo/sysinfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

namespace testing_support {

// Sizes by mount point; a path not in the table fails like an unreachable volume.
inline sysinfo::FileSystemSizer fakeSizes(std::map<std::string, sysinfo::FileSystemSize> sizes) {
    return [sizes = std::move(sizes)](const std::string& path) -> std::expected<sysinfo::FileSystemSize, std::string> {
        const auto found = sizes.find(path);
        if (found == sizes.end()) return std::unexpected("statvfs " + path + ": host is down");
        return found->second;
    };
}

inline sysinfo::System fixtureSystem(const std::string& tree) {
    return {fixturePath(tree),
            fakeSizes({{"/", {500'000'000'000, 200'000'000'000, 180'000'000'000, 30'000'000, 29'000'000, false}},
                       {"/boot/efi", {0, 0}},
                       {"/home/my files", {1'000'000'000'000, 999'999'999'999}},
                       {"/mnt/nas", {4'000'000'000'000, 1'000'000'000'000, 1'000'000'000'000, {}, {}, true}},
                       {"/srv/<img src=x onerror=alert(1)>&", {1024, 1024}}})};
}

// The machines people run, each in its own tree: every one feeds both golden files, the snapshot's
// and the scrape's.
inline constexpr std::string_view fixtureMachines[] = {"ubuntu-desktop", "docker-container", "zfs-host",
                                                       "btrfs-host",     "sandboxed-service", "intel-pstate"};

// A machine of its own tree (tests/fixtures/linux/<machine>) on which every volume answers, as
// statvfs would, so its cards are exactly the volumes its listing gives.
inline sysinfo::System machineSystem(const std::string& machine) {
    static const std::map<std::string, sysinfo::FileSystemSize> sizes = {
        {"/", {256'000'000'000, 96'000'000'000}},
        {"/boot", {1'000'000'000, 700'000'000}},
        {"/boot/efi", {1'127'000'000, 1'121'000'000}},
        {"/home", {1'000'000'000'000, 640'000'000'000}},
        {"/data", {2'000'000'000'000, 500'000'000'000}},
        {"/srv", {4'000'000'000'000, 3'000'000'000'000}},
        {"/rpool/data", {900'000'000'000, 700'000'000'000}},
        {"/media/alex/KINGSTON", {32'000'000'000, 30'000'000'000}},
    };
    return {fixturePath("linux/" + machine),
            [](const std::string& path) -> std::expected<sysinfo::FileSystemSize, std::string> {
                const auto found = sizes.find(path);
                return found != sizes.end() ? found->second : sysinfo::FileSystemSize{64'000'000'000, 64'000'000'000};
            }};
}

} // namespace testing_support
