// /proc/<pid>/stat, io and cmdline (fs/proc/array.c, fs/proc/base.c), /proc/stat for the machine's
// times and its boot time, and the passwd database for user names.
// Stands in for NtQuerySystemInformation(SystemProcessInformation): per process the stat line gives
// the name, parent, CPU times, threads, start and resident set, and io the storage bytes (readable
// only for this account's processes unless privileged). Each file is one read into one reused
// buffer through the folder of /proc held open; a process gone between the listing and its files is
// dropped, a figure its files refuse is missing. With hidepid, /proc lists what it allows.
#include "counter_parsers.h"
#include "facility_state.h"
#include "process_files.h"
#include "sysinfo/process_list.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unordered_map>

namespace sysinfo {
namespace {

// PF_KTHREAD (include/linux/sched.h).
constexpr std::uint64_t kernelThreadFlag = 0x00200000;
// What a listing reads of a command line; a longer one is cut there.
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

// One read of a file below the folder, into the buffer (kept between files, so no allocation per
// read); false with errno set when it cannot be opened or read. The kernel renders stat and io
// whole in one go; only a command line may need more reads.
bool readBelow(int folder, const char* path, std::string& buffer, std::size_t limit, struct stat* status = nullptr) {
    const FileDescriptor file(::openat(folder, path, O_RDONLY | O_CLOEXEC));
    if (!file) return false;
    if (status != nullptr && ::fstat(file.get(), status) != 0) return false;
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
        if (limit == 0) break; // rendered whole by one show call
    }
    buffer.resize(length);
    return true;
}

std::optional<ProcessEntry> readProcess(int procFolder, std::uint32_t pid, const ListingOptions& options,
                                        double bootTime, std::uint64_t pageSize, UserNames& names,
                                        std::string& buffer) {
    char path[32];
    const auto pidEnd = std::to_chars(path, path + 12, pid).ptr;
    const auto at = [&](std::string_view file) {
        *std::copy(file.begin(), file.end(), pidEnd) = '\0';
        return path;
    };
    buffer.resize(4096);
    struct stat status {};
    if (!readBelow(procFolder, at("/stat"), buffer, 0, &status)) {
        // Gone since the listing; hidden (hidepid=1 lists the folder and refuses its files).
        if (errno != EACCES && errno != EPERM) return std::nullopt;
        ProcessEntry hidden;
        hidden.pid = pid;
        return hidden;
    }
    const auto stat = parseProcessStat(buffer);
    if (!stat) return std::nullopt;
    ProcessEntry entry;
    entry.pid = pid;
    entry.startStamp = stat->startTicks;
    entry.parentPid = stat->parentPid;
    entry.name = stat->kernelThread ? "[" + stat->name + "]" : stat->name;
    // The files of a process belong to its effective user (root for a process that may not dump).
    entry.userId = std::to_string(status.st_uid);
    entry.user = userNameOf(names, status.st_uid);
    entry.cpuSeconds = static_cast<double>(stat->userTicks + stat->systemTicks) / userHz;
    entry.memoryBytes = stat->residentPages * pageSize;
    entry.threads = stat->threads;
    if (bootTime > 0) entry.startTime = bootTime + static_cast<double>(stat->startTicks) / userHz;
    buffer.resize(4096);
    if (readBelow(procFolder, at("/io"), buffer, 0)) {
        if (const auto io = parseProcessIo(buffer)) {
            entry.readBytes = io->readBytes;
            entry.writeBytes = io->writeBytes;
        }
    }
    if (options.commands) {
        if (stat->kernelThread) {
            entry.command = entry.name;
        } else {
            buffer.resize(4096);
            if (readBelow(procFolder, at("/cmdline"), buffer, longestCommand)) entry.command = commandLineOf(buffer);
        }
    }
    return entry;
}

bool isProcessId(std::string_view name) { return name[0] >= '1' && name[0] <= '9' && parseUnsigned(name); }

} // namespace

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
    const auto parent = number(1), flags = number(6), user = number(11), system = number(12), threads = number(17),
               start = number(19), resident = number(21);
    if (!parent || !flags || !user || !system || !threads || !start || !resident)
        return std::unexpected("stat: malformed field");
    parsed.parentPid = static_cast<std::uint32_t>(*parent);
    parsed.kernelThread = (*flags & kernelThreadFlag) != 0;
    parsed.userTicks = *user;
    parsed.systemTicks = *system;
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

Result<ProcessListing> listProcesses(const System& system, const ListingOptions& options) {
    ProcessListing listing;
    listing.taken = std::chrono::steady_clock::now();
    double bootTime = 0;
    if (const auto procStat = readSystemFile(system, "/proc/stat")) {
        if (const auto counters = parseKernelCounters(*procStat)) {
            if (const auto times = cpuTimesOf(*counters)) listing.machineTimes = *times;
            listing.processors = static_cast<std::uint32_t>(std::max<std::size_t>(1, counters->processors.size()));
            if (counters->figures.has(KernelFigure::bootTime)) bootTime = counters->figures[KernelFigure::bootTime];
        }
    }
    if (const auto memory = memoryStatus(system)) listing.memoryTotal = memory->total;

    const auto procPath = underRoot(system, "/proc");
    const FileDescriptor procFolder(::open(procPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::uint32_t> pids;
    pids.reserve(512);
    const bool listed = procFolder && forEachEntryName(procPath, [&](std::string_view name) {
        if (isProcessId(name)) pids.push_back(static_cast<std::uint32_t>(*parseUnsigned(name)));
    });
    if (!listed) return std::unexpected("list /proc: " + errorText(errno));
    std::ranges::sort(pids);

    static const auto pageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    auto& names = facilityState<UserNames>(system);
    std::string buffer;
    listing.processes.reserve(pids.size());
    for (const auto pid : pids) {
        if (auto entry = readProcess(procFolder.get(), pid, options, bootTime, pageSize, names, buffer))
            listing.processes.push_back(std::move(*entry));
    }
    return listing;
}

} // namespace sysinfo
