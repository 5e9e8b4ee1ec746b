// Shared reading helpers of the Linux layer.
#include "proc_files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <mutex>
#include <poll.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>

namespace sysinfo {
namespace {

// Tables the kernel renders afresh for every read from offset 0, and that stay the same file for
// the life of the process (its own namespaces never change).
enum class Rendering {
    // A record at a time: a read may stop short at a page and go on, so only a read that returns
    // nothing has reached the end.
    inPages,
    // Whole by one show call (the kernel's single_open and sysctl files): a read that returns
    // less than it asked for has reached the end, which spares the read that returns 0.
    whole,
    // In pages, and the kernel marks every change with POLLPRI (the mount tables), which
    // `readSystemFileIfChanged` looks at.
    inPagesMarkingChanges,
};
struct HeldPath {
    std::string_view path;
    Rendering rendering;
};
constexpr HeldPath heldPaths[] = {{"/proc/stat", Rendering::whole},
                                  {"/proc/meminfo", Rendering::whole},
                                  {"/proc/loadavg", Rendering::whole},
                                  {"/proc/uptime", Rendering::whole},
                                  {"/proc/net/dev", Rendering::inPages},
                                  {"/proc/net/sockstat", Rendering::whole},
                                  {"/proc/net/sockstat6", Rendering::whole},
                                  {"/proc/diskstats", Rendering::inPages},
                                  {"/proc/filesystems", Rendering::whole},
                                  {"/proc/self/mountinfo", Rendering::inPagesMarkingChanges},
                                  {"/proc/sys/kernel/hostname", Rendering::whole},
                                  {"/proc/sys/kernel/osrelease", Rendering::whole},
                                  // read by every Prometheus scrape
                                  {"/proc/vmstat", Rendering::inPages},
                                  {"/proc/pressure/cpu", Rendering::whole},
                                  {"/proc/pressure/io", Rendering::whole},
                                  {"/proc/pressure/memory", Rendering::whole},
                                  {"/proc/sys/fs/file-nr", Rendering::whole},
                                  {"/proc/sys/kernel/random/entropy_avail", Rendering::whole},
                                  {"/proc/net/netstat", Rendering::whole},
                                  {"/proc/net/snmp", Rendering::whole},
                                  {"/proc/net/snmp6", Rendering::whole},
                                  {"/proc/self/stat", Rendering::whole},
                                  // the network tables; opening one walks the net namespace
                                  {"/proc/net/arp", Rendering::inPages},
                                  {"/proc/net/softnet_stat", Rendering::inPages},
                                  {"/proc/net/udp", Rendering::inPages},
                                  {"/proc/net/udp6", Rendering::inPages},
                                  {"/proc/net/stat/nf_conntrack", Rendering::inPages},
                                  {"/proc/sys/net/netfilter/nf_conntrack_count", Rendering::whole},
                                  {"/proc/sys/net/netfilter/nf_conntrack_max", Rendering::whole}};

// Reads from offset 0 to the end, straight into the string, which doubles until the file fits.
// A file rendered whole by one show call has ended at its first short read; any other only at a
// read that returns nothing.
Result<std::string> readFromStart(const FileDescriptor& file, std::string_view path, bool renderedWhole) {
    std::string content(4096, '\0');
    std::size_t length = 0;
    for (;;) {
        if (length == content.size()) content.resize(content.size() * 2);
        const std::size_t wanted = content.size() - length;
        const ssize_t got = ::pread(file.get(), content.data() + length, wanted, static_cast<off_t>(length));
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected("read " + std::string(path) + ": " + errorText(errno));
        }
        length += static_cast<std::size_t>(got);
        if (got == 0 || (renderedWhole && static_cast<std::size_t>(got) < wanted)) break;
    }
    content.resize(length);
    return content;
}

// Files read by name that are also rendered by one show call: sysfs attributes and the stat line
// of a process.
bool rendersWholeInOneRead(std::string_view path) {
    return path.starts_with("/sys/") || (path.starts_with("/proc/") && path.ends_with("/stat"));
}

FileDescriptor openBelowRoot(const System& system, std::string_view path) {
    return FileDescriptor(::open(underRoot(system, path).c_str(), O_RDONLY | O_CLOEXEC));
}

// Only /proc's own tables mark their changes; a copy of one in a fixture is read every time.
bool marksChanges(const FileDescriptor& file) {
    struct statfs info {};
    return ::fstatfs(file.get(), &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

// Whether the kernel marked a change since the last look; the look clears the mark.
bool markedChanged(const FileDescriptor& file) {
    pollfd look{file.get(), POLLPRI, 0};
    const int ready = ::poll(&look, 1, 0);
    return ready < 0 || (look.revents & (POLLPRI | POLLERR | POLLNVAL)) != 0;
}

} // namespace

struct HeldFiles {
    // One lock per file: two readers interleaving their reads of one description would each
    // see parts of two renderings.
    struct Held {
        std::mutex lock;
        FileDescriptor file;
        bool marksChanges = false;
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

namespace {

// The table through its held descriptor; with `onlyIfChanged`, nothing when the kernel has marked no
// change since the descriptor's last read.
Result<std::optional<std::string>> readHeld(const System& system, const HeldPath& held, bool onlyIfChanged) {
    const auto path = held.path;
    auto& [lock, file, marking] =
        system.heldFiles->files[static_cast<std::size_t>(&held - std::begin(heldPaths))];
    const std::scoped_lock reading(lock);
    if (!file) {
        file = openBelowRoot(system, path);
        if (!file) return std::unexpected("open " + std::string(path) + ": " + errorText(errno));
        marking = held.rendering == Rendering::inPagesMarkingChanges && marksChanges(file);
    } else if (onlyIfChanged && marking && !markedChanged(file)) {
        return std::nullopt;
    }
    auto content = readFromStart(file, path, held.rendering == Rendering::whole);
    if (!content) {
        file = FileDescriptor(); // opened afresh next time
        return std::unexpected(std::move(content.error()));
    }
    return std::move(*content);
}

Result<std::string> readUnheld(const System& system, std::string_view path) {
    const auto file = openBelowRoot(system, path);
    if (!file) return std::unexpected("open " + std::string(path) + ": " + errorText(errno));
    return readFromStart(file, path, rendersWholeInOneRead(path));
}

} // namespace

Result<std::string> readSystemFile(const System& system, std::string_view path) {
    const auto held = std::ranges::find(heldPaths, path, &HeldPath::path);
    if (held == std::end(heldPaths)) return readUnheld(system, path);
    auto content = readHeld(system, *held, false);
    if (!content) return std::unexpected(std::move(content.error()));
    return std::move(**content);
}

Result<std::optional<std::string>> readSystemFileIfChanged(const System& system, std::string_view path) {
    const auto held = std::ranges::find(heldPaths, path, &HeldPath::path);
    if (held == std::end(heldPaths)) return readUnheld(system, path);
    return readHeld(system, *held, true);
}

Result<std::string> readSystemLink(const System& system, std::string_view path) {
    char target[256];
    const ssize_t length = ::readlink(underRoot(system, path).c_str(), target, sizeof target);
    if (length < 0) return std::unexpected("readlink " + std::string(path) + ": " + errorText(errno));
    return std::string(target, static_cast<std::size_t>(length));
}

std::optional<std::string> attributeAt(int folder, const char* name) {
    const FileDescriptor file(::openat(folder, name, O_RDONLY | O_CLOEXEC));
    if (!file) return std::nullopt;
    std::array<char, 512> buffer;
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0) return std::nullopt;
    std::string_view text(buffer.data(), static_cast<std::size_t>(got));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return std::string(text);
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
