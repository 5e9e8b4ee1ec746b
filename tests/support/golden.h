#pragma once
// The fixtures' paths, their text, and golden files under them: on every OS.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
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

// Compares with the golden file under the fixtures; VELKARO_UPDATE_GOLDEN=1 rewrites it instead.
inline void expectGolden(const std::string& text, const std::string& golden) {
    const auto path = fixturePath(golden);
    if (std::getenv("VELKARO_UPDATE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << text;
    EXPECT_EQ(text, readText(path)) << "golden file: " << path;
}

} // namespace testing_support
