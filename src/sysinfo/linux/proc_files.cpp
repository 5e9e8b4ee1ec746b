// Shared reading helpers of the Linux layer.
#include "proc_files.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace sysinfo {
namespace {

// Closes the descriptor on every path out.
struct FileDescriptor {
    int fd;
    explicit FileDescriptor(int descriptor) : fd(descriptor) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

std::string underRoot(const System& system, std::string_view path) {
    std::string full = system.root;
    if (!full.empty() && full.back() == '/') full.pop_back();
    full += path;
    return full;
}

std::string errorText(int error) {
    std::string text = std::strerror(error);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

Result<std::string> readSystemFile(const System& system, std::string_view path) {
    const FileDescriptor file(::open(underRoot(system, path).c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) return std::unexpected("open " + std::string(path) + ": " + errorText(errno));
    // Straight into the string, which doubles until the file fits.
    std::string content(4096, '\0');
    std::size_t length = 0;
    for (;;) {
        if (length == content.size()) content.resize(content.size() * 2);
        const ssize_t got = ::read(file.fd, content.data() + length, content.size() - length);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected("read " + std::string(path) + ": " + errorText(errno));
        }
        if (got == 0) break;
        length += static_cast<std::size_t>(got);
    }
    content.resize(length);
    return content;
}

Result<std::string> readSystemLink(const System& system, std::string_view path) {
    char target[256];
    const ssize_t length = ::readlink(underRoot(system, path).c_str(), target, sizeof target);
    if (length < 0) return std::unexpected("readlink " + std::string(path) + ": " + errorText(errno));
    return std::string(target, static_cast<std::size_t>(length));
}

std::optional<std::uint64_t> parseUnsigned(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Fields splitFields(std::string_view line) {
    Fields fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const auto start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

} // namespace sysinfo
