// /proc/<pid>/stat, io and cmdline (fs/proc/array.c, fs/proc/base.c), /proc/stat for the machine's
// times and its boot time, and the passwd database for user names.
// Stands in for NtQuerySystemInformation(SystemProcessInformation): per process the stat line gives
// the name, parent, CPU times, threads, start and resident set, and io the storage bytes (readable
// only for this account's processes unless privileged). Each file is one read into one reused
// buffer through the folder of /proc held open for the walk; a process gone between the listing and
// its files is dropped, a figure its files refuse is missing. With hidepid, /proc lists what it
// allows. On the live /proc a walk reads again every process that ran since its last reading, and
// only those (the rule is in process_files.h); the others keep their last reading and its time.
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
// What is read of a command line; a longer one is cut there. Twice what a reply shows of one
// (snapshot::commandBytesShown), so that a line cut here is always shown as cut.
constexpr std::size_t longestCommand = 8 * 1024;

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

// One process as last read: the figures in the files' own units, about 130 bytes.
struct Known {
    std::uint32_t pid = 0;
    std::uint32_t parentPid = 0;
    std::uint32_t uid = 0;
    std::uint32_t threads = 0;
    bool hidden = false; // hidepid lists its folder and refuses its files
    bool kernelThread = false;
    bool ioRead = false;
    std::uint64_t inode = 0;
    std::optional<std::uint64_t> runTime; // its schedstat just before this reading, for one thread
    std::uint64_t startTicks = 0, cpuTicks = 0, residentPages = 0, readBytes = 0, writeBytes = 0;
    std::chrono::steady_clock::time_point readAt;
    std::string name; // at most 15 bytes (TASK_COMM_LEN), so kept in place
};
static_assert(sizeof(Known) <= 136);

// What the walks of one system keep between them: every listed process as last read, by pid. One
// walk at a time.
struct ProcessReadings {
    std::mutex lock;
    std::vector<Known> known;
    std::uint64_t walks = 0;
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

bool readsWhole(const LastReading* last, std::uint64_t inode, std::uint32_t pid, std::uint64_t walk) {
    if (last == nullptr || last->inode != inode || !last->oneThread || !last->runTime) return true;
    return (pid + walk) % rereadEvery == 0;
}

bool ranSince(std::optional<std::uint64_t> before, std::optional<std::uint64_t> now) {
    return !before || !now || *before != *now;
}

bool sameProcessesAsLastWalk(std::optional<std::uint64_t> forksBefore, std::optional<std::uint64_t> forksNow,
                             std::optional<std::uint64_t> linksBefore, std::optional<std::uint64_t> linksNow) {
    return forksBefore && forksNow && linksBefore && linksNow && *forksBefore == *forksNow && *linksBefore == *linksNow;
}

std::optional<std::uint64_t> parseRunTime(std::string_view schedstat) {
    const auto runTime = parseUnsigned(schedstat.substr(0, schedstat.find(' ')));
    if (!runTime || *runTime == 0) return std::nullopt;
    return *runTime;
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

namespace {

// The machine's side of a listing, from /proc/stat and /proc/meminfo.
struct MachineSide {
    double bootTime = 0; // seconds since 1970
    std::optional<std::uint64_t> forks;
};

// From /proc/stat's counters and /proc/meminfo's fields, however they were had.
MachineSide machineSideOf(const KernelCounters& counters, const std::vector<MemoryField>* memory,
                          ProcessListing& listing) {
    MachineSide side;
    if (const auto times = cpuTimesOf(counters)) listing.machineTimes = *times;
    listing.processors = static_cast<std::uint32_t>(std::max<std::size_t>(1, counters.processors.size()));
    if (counters.figures.has(KernelFigure::bootTime)) side.bootTime = counters.figures[KernelFigure::bootTime];
    if (counters.figures.has(KernelFigure::forks))
        side.forks = static_cast<std::uint64_t>(counters.figures[KernelFigure::forks]);
    if (memory != nullptr)
        if (const auto status = memoryStatusOf(*memory)) listing.memoryTotal = status->total;
    return side;
}

MachineSide readMachineSide(const System& system, ProcessListing& listing) {
    MachineSide side;
    if (const auto procStat = readSystemFile(system, "/proc/stat"))
        if (const auto counters = parseKernelCounters(*procStat)) side = machineSideOf(*counters, nullptr, listing);
    if (const auto memory = memoryStatus(system)) listing.memoryTotal = memory->total;
    return side;
}

// The processes' folders of /proc by pid, each with its inode, which the listing gives for nothing
// and which tells a reused pid from the process before it without a file read.
bool listProcessFolders(const std::string& procPath, std::vector<Listed>& listed) {
    listed.reserve(512);
    const bool readable = forEachEntryWithInode(procPath, [&](std::string_view name, unsigned char, std::uint64_t inode) {
        if (isProcessId(name)) listed.push_back({static_cast<std::uint32_t>(*parseUnsigned(name)), inode});
    });
    std::ranges::sort(listed, {}, &Listed::pid);
    return readable;
}

// One walk of the live /proc or of a tree that stands in for it.
struct Walk {
    int folder;
    bool live;
    std::uint64_t number;
    std::string buffer; // reused by every file read
};

// One process of a walk: its last reading when it has not run since, as of now, else read afresh
// (its run time asked first, so whatever it runs after shows at the next walk); nothing when it has
// ended.
std::optional<Known> walkOne(Walk& walk, const Known* last, const Listed& listed) {
    const bool sameFolder = last != nullptr && last->inode == listed.inode;
    const LastReading lastReading{last != nullptr ? last->inode : 0, last != nullptr && !last->hidden && last->threads == 1,
                                  last != nullptr ? last->runTime : std::nullopt};
    const bool whole = !walk.live || readsWhole(last != nullptr ? &lastReading : nullptr, listed.inode, listed.pid, walk.number);
    std::optional<std::uint64_t> runTime;
    if (walk.live && (!whole || !sameFolder || last->threads <= 1)) {
        if (readBelow(walk.folder, ProcessPath(listed.pid, "schedstat").text, walk.buffer, 0))
            runTime = parseRunTime(walk.buffer);
        else if (errno == ENOENT || errno == ESRCH)
            return std::nullopt;
        if (!whole && !ranSince(last->runTime, runTime)) {
            // Not having run, it has the figures it had then: they hold now, for the rates too.
            Known kept = *last;
            kept.readAt = std::chrono::steady_clock::now();
            return kept;
        }
    }
    auto read = readProcess(walk.folder, listed.pid, listed.inode, walk.buffer);
    if (read && read->threads == 1) read->runTime = runTime;
    return read;
}

// The walk of /proc with the machine's side already had.
Result<ProcessListing> walkProcesses(const System& system, ProcessListing listing, const MachineSide& machine) {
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
    if (live && sameProcessesAsLastWalk(readings.forks, machine.forks, readings.links, links)) {
        listed.reserve(readings.known.size());
        for (const auto& process : readings.known) listed.push_back({process.pid, process.inode});
    } else if (!listProcessFolders(procPath, listed)) {
        return std::unexpected("list /proc: " + errorText(errno));
    }

    Walk walk{procFolder.get(), live, ++readings.walks, {}};
    std::vector<Known> now;
    now.reserve(listed.size());
    auto known = readings.known.begin(); // both by pid: the last reading of each listed pid, if any
    for (const auto& process : listed) {
        while (known != readings.known.end() && known->pid < process.pid) ++known;
        const Known* last = known != readings.known.end() && known->pid == process.pid ? &*known : nullptr;
        if (auto read = walkOne(walk, last, process)) now.push_back(std::move(*read));
    }
    readings.known = std::move(now);
    readings.forks = machine.forks;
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
        listing.processes.push_back(entryOf(process, machine.bootTime, userId, user));
    }
    return listing;
}

} // namespace

Result<ProcessListing> listProcesses(const System& system) {
    ProcessListing listing;
    listing.taken = std::chrono::steady_clock::now();
    const auto machine = readMachineSide(system, listing);
    return walkProcesses(system, std::move(listing), machine);
}

Result<ProcessListing> listProcesses(const System& system, const CounterReading& reading) {
    const auto* counters = valueOf(reading.kernel);
    const auto* memory = valueOf(reading.memory);
    if (counters == nullptr || memory == nullptr) return listProcesses(system);
    ProcessListing listing;
    listing.taken = std::chrono::steady_clock::now();
    const auto machine = machineSideOf(*counters, memory, listing);
    return walkProcesses(system, std::move(listing), machine);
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
