#pragma once
// A folder of the test's own under the system's temporary folder, to build a small tree in. It is
// removed with the object, so also when an assertion ends the test early.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace testing_support {

class TemporaryRoot {
public:
    // The process id in the name keeps runs side by side apart.
    explicit TemporaryRoot(std::string_view name)
        : path_(std::filesystem::temp_directory_path() /
                ("velkaro-" + std::string(name) + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
    }
    TemporaryRoot(const TemporaryRoot&) = delete;
    TemporaryRoot& operator=(const TemporaryRoot&) = delete;
    ~TemporaryRoot() {
        std::error_code ignored; // a test may have removed it already
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }

    // Replaces the file's whole text, making the folders above it first.
    void write(const std::filesystem::path& relative, std::string_view text) const {
        const auto file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) throw std::runtime_error("could not write " + file.string()); // a broken tree misleads
    }

    void makeFolder(const std::filesystem::path& relative) const {
        std::filesystem::create_directories(path_ / relative);
    }

private:
    std::filesystem::path path_;
};

} // namespace testing_support
