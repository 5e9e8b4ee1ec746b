// /proc/<pid>/stat, io and cmdline (fs/proc/array.c, fs/proc/base.c), /proc/stat for the machine's
// times and its boot time, and the passwd database for user names.
// Stands in for NtQuerySystemInformation(SystemProcessInformation): per process the stat line gives
// the name, parent, CPU times, threads, start and resident set, and io the storage bytes (readable
// only for this account's processes unless privileged). Each file is one read into one reused
// buffer through the folder of /proc held open for the walk; a process gone between the listing and
// its files is dropped, a figure its files refuse is missing. With hidepid, /proc lists what it
// allows. On the live /proc a walk reads again only the processes that may have changed (the rule
// is in process_files.h); the others keep their last reading and its time.
#include "counter_parsers.h"
#include "facility_state.h"
#include "process_files.h"
#include "sysinfo/process_list.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <linux/magic.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unordered_map>

namespace sysinfo {
namespace {

// PF_KTHREAD (include/linux/sched.h).
constexpr std::uint64_t kernelThreadFlag = 0x00200000;
// What is read of a command line; a longer one is cut there.
constexpr std::size_t longestCommand = 64 * 1024;

// User names by user id, asked of the passwd database once per id for the life of the system:
// an account renamed while the server runs keeps its old name here.
struct UserNames {
    std::mutex lock;
    std::unordered_map<std::uint32_t, std::string> byId;
};

std::string userNameOf(UserNames& names, std::uint32_t uid) {
    {
        const std::scoped_lock looking(names.lock);
        if (const auto found = names.byId.find(uid); found != names.byId.end()) return found->second;
    }
    std::string name = std::to_string(uid); // an id the database does not know is shown as itself
    passwd entry{};
    passwd* result = nullptr;
    std::string buffer(4096, '\0');
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) == ERANGE && buffer.size() < 1 << 20)
        buffer.resize(buffer.size() * 2);
    if (result != nullptr && result->pw_name != nullptr) name = result->pw_name;
    const std::scoped_lock keeping(names.lock);
    return names.byId.emplace(uid, std::move(name)).first->second;
}

// One process as last read: the figures in the files' own units, a hundred bytes or so.
struct Known {
    std::uint32_t pid = 0;
    std::uint32_t parentPid = 0;
    std::uint32_t uid = 0;
    std::uint32_t threads = 0;
    bool changed = false;
    bool hidden = false; // hidepid lists its folder and refuses its files
    bool kernelThread = false;
    bool ioRead = false;
    std::uint64_t inode = 0;
    std::uint64_t startTicks = 0, cpuTicks = 0, childrenTicks = 0, residentPages = 0, readBytes = 0, writeBytes = 0;
    std::chrono::steady_clock::time_point readAt;
    std::string name; // at most 15 bytes (TASK_COMM_LEN), so kept in place
};
static_assert(sizeof(Known) <= 120);

// What the walks of one system keep between them: every listed process as last read, by pid, and
// the machine's process time at the last walk. One walk at a time.
struct ProcessReadings {
    std::mutex lock;
    std::vector<Known> known;
    std::uint64_t walks = 0;
    std::optional<double> processSeconds; // user and system time of all processors
    std::chrono::steady_clock::time_point walked;
    std::optional<std::uint64_t> forks, links; // at the last walk: the processes ever forked, /proc's links
};

// One read of a file below the folder, into the buffer (kept between files, so no allocation per
// read); false with errno set when it cannot be opened or read. The kernel renders stat and io
// whole in one go (`limit` 0); only a command line may need more reads.
bool readBelow(int folder, const char* path, std::string& buffer, std::size_t limit, struct stat* status = nullptr) {
    const FileDescriptor file(::openat(folder, path, O_RDONLY | O_CLOEXEC));
    if (!file) return false;
    if (status != nullptr && ::fstat(file.get(), status) != 0) return false;
    buffer.resize(4096);
    std::size_t length = 0;
    for (;;) {
        if (length == buffer.size()) {
            if (buffer.size() >= limit) break;
            buffer.resize(std::min(limit, buffer.size() * 2));
        }
        const ssize_t got = ::read(file.get(), buffer.data() + length, buffer.size() - length);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        length += static_cast<std::size_t>(got);
        if (limit == 0) break;
    }
    buffer.resize(length);
    return true;
}

// "<pid>/<file>" in a buffer of its own.
struct ProcessPath {
    char text[40];
    ProcessPath(std::uint32_t pid, std::string_view file) {
        auto* end = std::to_chars(text, text + 12, pid).ptr;
        *end++ = '/';
        *std::copy(file.begin(), file.end(), end) = '\0';
    }
};

// Reads stat and io afresh; nothing when the process ended (or its line is malformed).
std::optional<Known> readProcess(int folder, std::uint32_t pid, std::uint64_t inode, std::string& buffer) {
    Known known;
    known.pid = pid;
    known.inode = inode;
    known.readAt = std::chrono::steady_clock::now();
    struct stat status {};
    if (!readBelow(folder, ProcessPath(pid, "stat").text, buffer, 0, &status)) {
        if (errno != EACCES && errno != EPERM) return std::nullopt;
        known.hidden = true;
        return known;
    }
    const auto stat = parseProcessStat(buffer);
    if (!stat) return std::nullopt;
    known.kernelThread = stat->kernelThread;
    known.parentPid = stat->parentPid;
    // The files of a process belong to its effective user (root for a process that may not dump).
    known.uid = status.st_uid;
    known.threads = static_cast<std::uint32_t>(stat->threads);
    known.startTicks = stat->startTicks;
    known.cpuTicks = stat->userTicks + stat->systemTicks;
    known.childrenTicks = stat->childrenTicks;
    known.residentPages = stat->residentPages;
    known.name = stat->name;
    if (readBelow(folder, ProcessPath(pid, "io").text, buffer, 0)) {
        if (const auto io = parseProcessIo(buffer)) {
            known.ioRead = true;
            known.readBytes = io->readBytes;
            known.writeBytes = io->writeBytes;
        }
    }
    return known;
}

// `userId` and `user` are the text of its user id and that user's name.
ProcessEntry entryOf(const Known& known, double bootTime, const std::string& userId, const std::string& user) {
    static const auto pageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    ProcessEntry entry;
    entry.pid = known.pid;
    entry.readAt = known.readAt;
    if (known.hidden) return entry;
    entry.startStamp = known.startTicks;
    entry.parentPid = known.parentPid;
    entry.name = known.kernelThread ? "[" + known.name + "]" : known.name;
    entry.userId = userId;
    entry.user = user;
    entry.cpuSeconds = static_cast<double>(known.cpuTicks) / userHz;
    entry.memoryBytes = known.residentPages * pageSize;
    entry.threads = known.threads;
    if (bootTime > 0) entry.startTime = bootTime + static_cast<double>(known.startTicks) / userHz;
    if (known.ioRead) {
        entry.readBytes = known.readBytes;
        entry.writeBytes = known.writeBytes;
    }
    return entry;
}

bool isProcessId(std::string_view name) { return name[0] >= '1' && name[0] <= '9' && parseUnsigned(name); }

bool isProcfs(int folder) {
    struct statfs info {};
    return ::fstatfs(folder, &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

struct Listed {
    std::uint32_t pid;
    std::uint64_t inode;
};

} // namespace

bool readsAgain(const LastReading* last, std::uint64_t inode, std::uint32_t pid, std::uint64_t walk) {
    if (last == nullptr || last->inode != inode || last->changed) return true;
    return (pid + walk) % rereadEvery == 0;
}

bool sameProcessesAsLastWalk(std::optional<std::uint64_t> forksBefore, std::optional<std::uint64_t> forksNow,
                             std::optional<std::uint64_t> linksBefore, std::optional<std::uint64_t> linksNow) {
    return forksBefore && forksNow && linksBefore && linksNow && *forksBefore == *forksNow && *linksBefore == *linksNow;
}

bool readsTheRest(double unexplainedSeconds, double spentSeconds, double elapsedSeconds, std::uint32_t processors) {
    // The machine's ticks and the processes' own clocks differ by a tick or so per process, more so
    // the more they ran; kernel threads that wake now and then add a little. Below that noise a
    // process left alone may go unseen until its turn: two hundredths of the machine, one twentieth
    // of what the processes spent, and never less than five ticks.
    const double tolerance = std::max(0.02 * elapsedSeconds * processors + 0.05 * spentSeconds, 5 / userHz);
    return unexplainedSeconds > tolerance;
}

Result<ProcessStat> parseProcessStat(std::string_view stat) {
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::unexpected("stat: no command name");
    const auto fields = splitFields(stat.substr(close + 1, stat.find('\n', close) - close - 1));
    if (fields.size() < 22 || fields[0].size() != 1) return std::unexpected("stat: too few fields");
    ProcessStat parsed;
    parsed.name = std::string(stat.substr(open + 1, close - open - 1));
    parsed.state = fields[0][0];
    const auto number = [&](std::size_t index) { return parseUnsigned(fields[index]); };
    const auto parent = number(1), flags = number(6), user = number(11), system = number(12),
               childrenUser = number(13), childrenSystem = number(14), threads = number(17), start = number(19),
               resident = number(21);
    if (!parent || !flags || !user || !system || !childrenUser || !childrenSystem || !threads || !start || !resident)
        return std::unexpected("stat: malformed field");
    parsed.parentPid = static_cast<std::uint32_t>(*parent);
    parsed.kernelThread = (*flags & kernelThreadFlag) != 0;
    parsed.userTicks = *user;
    parsed.systemTicks = *system;
    parsed.childrenTicks = *childrenUser + *childrenSystem;
    parsed.threads = static_cast<std::int64_t>(*threads);
    parsed.startTicks = *start;
    parsed.residentPages = *resident;
    return parsed;
}

Result<ProcessIo> parseProcessIo(std::string_view io) {
    std::optional<std::uint64_t> read, written;
    forEachLine(io, [&](std::string_view line) {
        const auto fields = splitFields(line);
        if (fields.size() != 2) return;
        if (fields[0] == "read_bytes:") read = parseUnsigned(fields[1]);
        else if (fields[0] == "write_bytes:") written = parseUnsigned(fields[1]);
    });
    if (!read || !written) return std::unexpected("io: no storage bytes");
    return ProcessIo{*read, *written};
}

std::optional<std::string> commandLineOf(std::string_view cmdline) {
    while (!cmdline.empty() && cmdline.back() == '\0')
        cmdline.remove_suffix(1);
    if (cmdline.empty()) return std::nullopt;
    std::string command(cmdline);
    std::ranges::replace(command, '\0', ' ');
    return command;
}

Result<ProcessListing> listProcesses(const System& system) {
    ProcessListing listing;
    listing.taken = std::chrono::steady_clock::now();
    double bootTime = 0;
    std::optional<double> processSeconds;
    std::optional<std::uint64_t> forks;
    if (const auto procStat = readSystemFile(system, "/proc/stat")) {
        if (const auto counters = parseKernelCounters(*procStat)) {
            if (const auto times = cpuTimesOf(*counters)) listing.machineTimes = *times;
            listing.processors = static_cast<std::uint32_t>(std::max<std::size_t>(1, counters->processors.size()));
            if (counters->figures.has(KernelFigure::bootTime)) bootTime = counters->figures[KernelFigure::bootTime];
            if (counters->figures.has(KernelFigure::forks))
                forks = static_cast<std::uint64_t>(counters->figures[KernelFigure::forks]);
            if (const auto& modes = counters->total;
                modes && modes->has(CpuMode::user) && modes->has(CpuMode::nice) && modes->has(CpuMode::system))
                processSeconds = (*modes)[CpuMode::user] + (*modes)[CpuMode::nice] + (*modes)[CpuMode::system];
        }
    }
    if (const auto memory = memoryStatus(system)) listing.memoryTotal = memory->total;

    const auto procPath = underRoot(system, "/proc");
    const FileDescriptor procFolder(::open(procPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!procFolder) return std::unexpected("list /proc: " + errorText(errno));
    auto& readings = facilityState<ProcessReadings>(system);
    auto& names = facilityState<UserNames>(system);
    const std::scoped_lock walking(readings.lock);
    const bool live = isProcfs(procFolder.get());
    std::optional<std::uint64_t> links;
    if (struct stat folder {}; live && ::fstat(procFolder.get(), &folder) == 0) links = folder.st_nlink;
    std::vector<Listed> listed;
    if (live && sameProcessesAsLastWalk(readings.forks, forks, readings.links, links)) {
        listed.reserve(readings.known.size());
        for (const auto& process : readings.known) listed.push_back({process.pid, process.inode});
    } else {
        listed.reserve(512);
        // A process's folder is made anew for a new process under a reused pid, so its inode, which
        // the listing gives for nothing, tells the two apart without a file read.
        const bool readable =
            forEachEntryWithInode(procPath, [&](std::string_view name, unsigned char, std::uint64_t inode) {
                if (isProcessId(name)) listed.push_back({static_cast<std::uint32_t>(*parseUnsigned(name)), inode});
            });
        if (!readable) return std::unexpected("list /proc: " + errorText(errno));
        std::ranges::sort(listed, {}, &Listed::pid);
    }
    const auto walk = ++readings.walks;
    std::string buffer;
    std::vector<Known> now;
    now.reserve(listed.size());
    std::vector<std::size_t> leftAlone; // indices into `now` of processes carried over unread
    std::vector<std::uint32_t> parents; // of the processes that came or went since the last walk
    // CPU ticks the processes read spent since the last walk. A process's time since its own last
    // reading is taken in the share of that span that falls after the last walk (a process left alone
    // for a minute has not spent it all since), its reaped children's whole; a process gone since
    // had its own time counted while it was read, and that now shows again in its parent's.
    const double sinceLastWalk = std::chrono::duration<double>(listing.taken - readings.walked).count();
    double explained = 0;
    const auto gone = [&](const Known& process) {
        parents.push_back(process.parentPid);
        if (!process.hidden) explained -= static_cast<double>(process.cpuTicks + process.childrenTicks);
    };
    // Reads a process (again): false when it has ended.
    const auto readAgain = [&](const Known* last, std::uint32_t pid, std::uint64_t inode, Known& into) {
        auto read = readProcess(procFolder.get(), pid, inode, buffer);
        if (!read) {
            if (last) gone(*last);
            return false;
        }
        const bool same = last && !last->hidden && !read->hidden && last->startTicks == read->startTicks;
        read->changed = !same || read->cpuTicks != last->cpuTicks;
        if (!same) {
            parents.push_back(read->parentPid);
            explained += static_cast<double>(read->cpuTicks + read->childrenTicks);
        } else {
            const double span = std::chrono::duration<double>(read->readAt - last->readAt).count();
            const double share = span > sinceLastWalk ? sinceLastWalk / span : 1;
            if (read->cpuTicks > last->cpuTicks) explained += static_cast<double>(read->cpuTicks - last->cpuTicks) * share;
            if (read->childrenTicks > last->childrenTicks)
                explained += static_cast<double>(read->childrenTicks - last->childrenTicks);
        }
        into = std::move(*read);
        return true;
    };
    auto known = readings.known.begin();
    const auto passGone = [&](std::uint32_t below) {
        for (; known != readings.known.end() && known->pid < below; ++known) gone(*known);
    };
    for (const auto& [pid, inode] : listed) {
        passGone(pid);
        const Known* last = known != readings.known.end() && known->pid == pid ? &*known++ : nullptr;
        const LastReading lastReading{last != nullptr ? last->inode : 0, last != nullptr && last->changed};
        if (live && readings.processSeconds && !readsAgain(last != nullptr ? &lastReading : nullptr, inode, pid, walk)) {
            leftAlone.push_back(now.size());
            now.push_back(*last);
            now.back().changed = false;
            continue;
        }
        Known read;
        if (readAgain(last, pid, inode, read)) now.push_back(std::move(read));
    }
    passGone(UINT32_MAX);
    // Who forked or reaped ran, whatever its own time says. (Reading them may name more parents:
    // those are left to the check below.)
    std::ranges::sort(parents);
    const auto forkedOrReaped = std::move(parents);
    parents.clear();
    std::erase_if(leftAlone, [&](std::size_t index) {
        auto& carried = now[index];
        if (!std::ranges::binary_search(forkedOrReaped, carried.pid)) return false;
        const Known last = carried;
        if (!readAgain(&last, last.pid, last.inode, carried)) carried.pid = 0; // ended meanwhile
        return true;
    });
    if (!leftAlone.empty() && processSeconds && readings.processSeconds) {
        const double spent = *processSeconds - *readings.processSeconds;
        if (readsTheRest(spent - explained / userHz, spent, sinceLastWalk, listing.processors)) {
            for (const auto index : leftAlone) {
                auto& carried = now[index];
                const Known last = carried;
                if (!readAgain(&last, last.pid, last.inode, carried)) carried.pid = 0; // ended meanwhile
            }
        }
    }
    std::erase_if(now, [](const Known& process) { return process.pid == 0; });
    readings.known = std::move(now);
    readings.processSeconds = processSeconds;
    readings.walked = listing.taken;
    readings.forks = forks;
    readings.links = links;

    listing.processes.reserve(readings.known.size());
    // Most processes share a few users: the last one's texts are at hand without the names' lock.
    std::optional<std::uint32_t> lastUid;
    std::string userId, user;
    for (const auto& process : readings.known) {
        if (process.uid != lastUid) {
            lastUid = process.uid;
            userId = std::to_string(process.uid);
            user = userNameOf(names, process.uid);
        }
        listing.processes.push_back(entryOf(process, bootTime, userId, user));
    }
    return listing;
}

std::optional<std::string> readCommandLine(const System& system, std::uint32_t pid, std::uint64_t startStamp) {
    // Both files through the process's own folder: should the pid be reused meanwhile, the folder
    // still names the process it was opened for, and its files answer nothing.
    const FileDescriptor folder(::open(underRoot(system, "/proc/" + std::to_string(pid)).c_str(),
                                       O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::nullopt;
    std::string buffer;
    if (!readBelow(folder.get(), "stat", buffer, 0)) return std::nullopt;
    const auto stat = parseProcessStat(buffer);
    if (!stat || stat->startTicks != startStamp) return std::nullopt;
    if (stat->kernelThread) return "[" + stat->name + "]";
    if (!readBelow(folder.get(), "cmdline", buffer, longestCommand)) return std::nullopt;
    return commandLineOf(buffer);
}

} // namespace sysinfo
