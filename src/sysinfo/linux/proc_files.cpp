// Shared reading helpers of the Linux layer.
#include "proc_files.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>

namespace sysinfo {
namespace {

// Tables the kernel renders afresh for every read from offset 0, and that stay the same file for
// the life of the process (its own namespaces never change).
enum class Rendering {
    // A record at a time: a read may stop short at a page and go on.
    inPages,
    // The same, in records (lines) of a bounded length: a read stops short at a page only when the
    // next record does not fit, so one that leaves room for the longest has reached the end, which
    // spares the read that returns 0.
    inPagesOfShortRecords,
    // Whole by one show call (the kernel's single_open and sysctl files): a read that returns
    // less than it asked for has reached the end, which spares the read that returns 0.
    whole,
    // In pages, and the kernel marks every change with POLLPRI (the mount tables): while none is
    // marked, the last reading stands, which spares rendering every mount.
    inPagesMarkingChanges,
    // Whole, and read only to make sense of the mount table (the file system types): a type in use
    // is registered before its mount shows, so the last reading stands until the mount table is
    // read anew.
    wholeKeptWithMounts,
};
struct HeldPath {
    std::string_view path;
    Rendering rendering;
    std::size_t longestRecord = 0; // in pages of short records: a name and 20 numbers or fewer
};
constexpr HeldPath heldPaths[] = {{"/proc/stat", Rendering::whole},
                                  {"/proc/cpuinfo", Rendering::inPages},
                                  {"/proc/meminfo", Rendering::whole},
                                  {"/proc/loadavg", Rendering::whole},
                                  {"/proc/uptime", Rendering::whole},
                                  {"/proc/net/dev", Rendering::inPagesOfShortRecords, 512},
                                  {"/proc/net/sockstat", Rendering::whole},
                                  {"/proc/net/sockstat6", Rendering::whole},
                                  {"/proc/diskstats", Rendering::inPagesOfShortRecords, 512},
                                  {"/proc/filesystems", Rendering::wholeKeptWithMounts},
                                  {"/proc/self/mountinfo", Rendering::inPagesMarkingChanges},
                                  {"/proc/sys/kernel/hostname", Rendering::whole},
                                  {"/proc/sys/kernel/osrelease", Rendering::whole},
                                  // read by every Prometheus scrape
                                  {"/proc/vmstat", Rendering::inPagesOfShortRecords, 128},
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
                                  {"/proc/net/arp", Rendering::inPagesOfShortRecords, 128},
                                  {"/proc/net/softnet_stat", Rendering::inPagesOfShortRecords, 256},
                                  {"/proc/net/udp", Rendering::inPagesOfShortRecords, 256},
                                  {"/proc/net/udp6", Rendering::inPagesOfShortRecords, 256},
                                  {"/proc/net/stat/nf_conntrack", Rendering::inPagesOfShortRecords, 256},
                                  {"/proc/sys/net/netfilter/nf_conntrack_count", Rendering::whole},
                                  {"/proc/sys/net/netfilter/nf_conntrack_max", Rendering::whole}};

// Reads from offset 0 to the end, straight into the string, which doubles until the file fits;
// it starts at the size the file had last time, so a table just over a page takes one read.
// `endsBelow`: a read that returns less than it asked for and fewer bytes than this has reached
// the end (0: only a read that returns nothing has).
Result<std::string> readFromStart(const FileDescriptor& file, std::string_view path, std::size_t endsBelow,
                                  std::size_t expectedSize = 0) {
    std::string content(std::max<std::size_t>(4096, std::bit_ceil(expectedSize + 1)), '\0');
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
        const auto read = static_cast<std::size_t>(got);
        if (got == 0 || (read < wanted && read < endsBelow)) break;
    }
    content.resize(length);
    return content;
}

// Files that change only by being replaced or rewritten, which shows in their status: kept while
// the status stays the same, one call instead of four.
constexpr std::string_view keptWhileUnchanged[] = {"/etc/os-release", "/usr/lib/os-release"};

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

constexpr std::size_t wholeInOneRead = SIZE_MAX;
constexpr std::size_t readToTheEnd = 0;

// Files read by name that are also rendered by one show call: sysfs attributes and the stat line
// of a process.
bool rendersWholeInOneRead(std::string_view path) {
    return path.starts_with("/sys/") || (path.starts_with("/proc/") && path.ends_with("/stat"));
}

std::size_t endOf(const HeldPath& held) {
    switch (held.rendering) {
    case Rendering::whole:
    case Rendering::wholeKeptWithMounts:
        return wholeInOneRead;
    case Rendering::inPagesOfShortRecords: {
        // A page is the least the kernel renders into; it may have grown for a long record.
        static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        return page > held.longestRecord ? page - held.longestRecord : readToTheEnd;
    }
    case Rendering::inPages:
    case Rendering::inPagesMarkingChanges:
        return readToTheEnd;
    }
    return readToTheEnd;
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
        std::size_t lastSize = 0;
        bool marksChanges = false;
        std::optional<std::string> lastReading; // kept where the kernel marks changes, or with the mounts
        std::uint64_t mountTableReadings = 0;   // when kept with the mounts: theirs at that reading
    };
    std::array<Held, std::size(heldPaths)> files;
    std::atomic<std::uint64_t> mountTableReadings = 0;

    struct Kept {
        std::mutex lock;
        std::optional<struct stat> seen;
        std::string content;
    };
    std::array<Kept, std::size(keptWhileUnchanged)> unchanged;

    // The process's own namespaces, which it never leaves.
    std::mutex linksLock;
    std::vector<std::pair<std::string, std::string>> ownNamespaces;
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

Result<std::string> readUnlessUnchanged(const System& system, std::string_view path, HeldFiles::Kept& kept) {
    struct stat now {};
    if (::stat(underRoot(system, path).c_str(), &now) != 0)
        return std::unexpected("open " + std::string(path) + ": " + errorText(errno));
    const std::scoped_lock reading(kept.lock);
    if (kept.seen && sameFile(*kept.seen, now)) return kept.content;
    const auto file = openBelowRoot(system, path);
    if (!file) return std::unexpected("open " + std::string(path) + ": " + errorText(errno));
    auto content = readFromStart(file, path, readToTheEnd);
    if (content) {
        kept.seen = now; // a file replaced since the status was taken is read again next time
        kept.content = *content;
    }
    return content;
}

} // namespace

Result<std::string> readSystemFile(const System& system, std::string_view path) {
    if (const auto kept = std::ranges::find(keptWhileUnchanged, path); kept != std::end(keptWhileUnchanged)) {
        const auto slot = static_cast<std::size_t>(kept - std::begin(keptWhileUnchanged));
        return readUnlessUnchanged(system, path, system.heldFiles->unchanged[slot]);
    }
    const auto held = std::ranges::find(heldPaths, path, &HeldPath::path);
    if (held == std::end(heldPaths)) {
        const auto file = openBelowRoot(system, path);
        if (!file) return std::unexpected("open " + std::string(path) + ": " + errorText(errno));
        return readFromStart(file, path, rendersWholeInOneRead(path) ? wholeInOneRead : readToTheEnd);
    }
    auto& [lock, file, lastSize, marking, kept, keptAt] =
        system.heldFiles->files[static_cast<std::size_t>(held - std::begin(heldPaths))];
    auto& mountTableReadings = system.heldFiles->mountTableReadings;
    const bool mountTable = held->rendering == Rendering::inPagesMarkingChanges;
    const bool keptWithMounts = held->rendering == Rendering::wholeKeptWithMounts;
    const std::scoped_lock reading(lock);
    if (!file) {
        file = openBelowRoot(system, path);
        if (!file) return std::unexpected("open " + std::string(path) + ": " + errorText(errno));
        marking = mountTable && marksChanges(file);
        kept.reset();
    }
    if (kept && (keptWithMounts ? keptAt == mountTableReadings : !markedChanged(file))) return *kept;
    auto content = readFromStart(file, path, endOf(*held), lastSize);
    if (!content) {
        file = FileDescriptor(); // opened afresh next time
        return content;
    }
    lastSize = content->size();
    if (mountTable) ++mountTableReadings; // a fixture's too, which is read every time
    if (marking) kept = *content;
    if (keptWithMounts) {
        kept = *content;
        keptAt = mountTableReadings;
    }
    return content;
}

Result<std::string> readSystemLink(const System& system, std::string_view path) {
    const bool ownNamespace = path.starts_with("/proc/self/ns/");
    auto& held = *system.heldFiles;
    if (ownNamespace) {
        const std::scoped_lock looking(held.linksLock);
        const auto known = std::ranges::find(held.ownNamespaces, path, [](const auto& link) { return link.first; });
        if (known != held.ownNamespaces.end()) return known->second;
    }
    char target[256];
    const ssize_t length = ::readlink(underRoot(system, path).c_str(), target, sizeof target);
    if (length < 0) return std::unexpected("readlink " + std::string(path) + ": " + errorText(errno));
    std::string text(target, static_cast<std::size_t>(length));
    if (ownNamespace) {
        const std::scoped_lock keeping(held.linksLock);
        held.ownNamespaces.emplace_back(path, text);
    }
    return text;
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
