#pragma once
// Fixture trees and the fake volume sizes that go with them.
#include "sysinfo/sysinfo.h"

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace testing_support {

inline std::string fixturePath(const std::string& relative) { return std::string(VELKARO_FIXTURES) + "/" + relative; }

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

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

} // namespace testing_support
