// Shared reading helpers of the Linux layer.
#include "proc_files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace sysinfo {
namespace {

// Closes the descriptor on every path out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// Tables the kernel renders afresh for every read from offset 0, and that stay the same file for
// the life of the process (its own namespaces never change).
constexpr std::string_view heldPaths[] = {"/proc/stat",
                                          "/proc/cpuinfo",
                                          "/proc/meminfo",
                                          "/proc/loadavg",
                                          "/proc/uptime",
                                          "/proc/net/dev",
                                          "/proc/net/sockstat",
                                          "/proc/net/sockstat6",
                                          "/proc/diskstats",
                                          "/proc/filesystems",
                                          "/proc/self/mountinfo",
                                          "/proc/sys/kernel/hostname",
                                          "/proc/sys/kernel/osrelease",
                                          // read by every Prometheus scrape
                                          "/proc/vmstat",
                                          "/proc/pressure/cpu",
                                          "/proc/pressure/io",
                                          "/proc/pressure/memory",
                                          "/proc/sys/fs/file-nr",
                                          "/proc/sys/kernel/random/entropy_avail",
                                          "/proc/net/netstat",
                                          "/proc/net/snmp",
                                          "/proc/net/snmp6",
                                          "/proc/self/stat",
                                          "/proc/self/limits"};

// Reads from offset 0 to the end, straight into the string, which doubles until the file fits.
Result<std::string> readFromStart(const FileDescriptor& file, std::string_view path) {
    std::string content(4096, '\0');
    std::size_t length = 0;
    for (;;) {
        if (length == content.size()) content.resize(content.size() * 2);
        const ssize_t got =
            ::pread(file.get(), content.data() + length, content.size() - length, static_cast<off_t>(length));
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

FileDescriptor openBelowRoot(const System& system, std::string_view path) {
    return FileDescriptor(::open(underRoot(system, path).c_str(), O_RDONLY | O_CLOEXEC));
}

} // namespace

struct HeldFiles {
    // One lock per file: two readers interleaving their reads of one description would each
    // see parts of two renderings.
    struct Held {
        std::mutex lock;
        FileDescriptor file;
    };
    std::array<Held, std::size(heldPaths)> files;
};

std::shared_ptr<HeldFiles> holdFiles() { return std::make_shared<HeldFiles>(); }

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
    const auto held = std::ranges::find(heldPaths, path);
    if (held == std::end(heldPaths)) {
        const auto file = openBelowRoot(system, path);
        if (!file) return std::unexpected("open " + std::string(path) + ": " + errorText(errno));
        return readFromStart(file, path);
    }
    auto& [lock, file] = system.heldFiles->files[static_cast<std::size_t>(held - std::begin(heldPaths))];
    const std::scoped_lock reading(lock);
    if (!file) file = openBelowRoot(system, path);
    if (!file) return std::unexpected("open " + std::string(path) + ": " + errorText(errno));
    auto content = readFromStart(file, path);
    if (!content) file = FileDescriptor(); // opened afresh next time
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
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const auto start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

} // namespace sysinfo
