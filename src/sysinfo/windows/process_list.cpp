// One NtQuerySystemInformation(SystemProcessInformation) call gives every process's times, private
// working set, I/O transfer counts and threads without opening any. The user and the image path
// need the process opened (PROCESS_QUERY_LIMITED_INFORMATION, which an account is given for its own
// processes and most others, never for protected ones): asked once per process for its life and
// kept, null where refused or where the pid already names another process. The accounts' names are
// looked up apart from the listing (account_names.h). The decisions are the rules' (windows_process_rules.h).
#include "account_names.h"
#include "sysinfo/process_list.h"
#include "sysinfo/windows_process_rules.h"
#include "win32/errors.h"
#include "win32/handles.h"
#include "win32/text.h"

#include <windows.h>
#include <sddl.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace sysinfo {
namespace {

// SYSTEM_PROCESS_INFORMATION as the kernel writes it (winternl.h hides most of it as reserved
// fields); a SYSTEM_THREAD_INFORMATION per thread follows each entry.
struct ProcessRecord {
    ULONG nextEntryOffset;
    ULONG numberOfThreads;
    LARGE_INTEGER workingSetPrivateSize;
    ULONG hardFaultCount;
    ULONG numberOfThreadsHighWatermark;
    ULONGLONG cycleTime;
    LARGE_INTEGER createTime;
    LARGE_INTEGER userTime;
    LARGE_INTEGER kernelTime;
    UNICODE_STRING imageName;
    LONG basePriority;
    HANDLE uniqueProcessId;
    HANDLE inheritedFromUniqueProcessId;
    ULONG handleCount;
    ULONG sessionId;
    ULONG_PTR uniqueProcessKey;
    SIZE_T peakVirtualSize;
    SIZE_T virtualSize;
    ULONG pageFaultCount;
    SIZE_T peakWorkingSetSize;
    SIZE_T workingSetSize;
    SIZE_T quotaPeakPagedPoolUsage;
    SIZE_T quotaPagedPoolUsage;
    SIZE_T quotaPeakNonPagedPoolUsage;
    SIZE_T quotaNonPagedPoolUsage;
    SIZE_T pagefileUsage;
    SIZE_T peakPagefileUsage;
    SIZE_T privatePageCount;
    LARGE_INTEGER readOperationCount;
    LARGE_INTEGER writeOperationCount;
    LARGE_INTEGER otherOperationCount;
    LARGE_INTEGER readTransferCount;
    LARGE_INTEGER writeTransferCount;
    LARGE_INTEGER otherTransferCount;
};
static_assert(offsetof(ProcessRecord, uniqueProcessId) == (sizeof(void*) == 8 ? 0x50 : 0x44));
static_assert(offsetof(ProcessRecord, readTransferCount) == (sizeof(void*) == 8 ? 0xE8 : 0xA8));
static_assert(sizeof(ProcessRecord) == (sizeof(void*) == 8 ? 0x100 : 0xB8));

std::uint64_t unsignedOf(const LARGE_INTEGER& value) { return static_cast<std::uint64_t>(value.QuadPart); }

Result<std::vector<std::byte>> queryProcesses(std::size_t& lastSize) {
    std::vector<std::byte> buffer(std::max<std::size_t>(lastSize, 256 * 1024));
    for (int attempt = 0; attempt < processBufferAttempts; ++attempt) {
        ULONG reported = 0;
        const NTSTATUS status = NtQuerySystemInformation(SystemProcessInformation, buffer.data(),
                                                         static_cast<ULONG>(buffer.size()), &reported);
        if (status == static_cast<NTSTATUS>(0xC0000004L)) { // STATUS_INFO_LENGTH_MISMATCH
            buffer.assign(nextProcessBufferSize(buffer.size(), reported), std::byte{});
            continue;
        }
        if (status < 0)
            return std::unexpected(win32::apiError("NtQuerySystemInformation", RtlNtStatusToDosError(status)));
        lastSize = buffer.size();
        buffer.resize(reported);
        return buffer;
    }
    return std::unexpected(std::string("NtQuerySystemInformation: the process list kept outgrowing its buffer"));
}

SystemProcessRecord plainRecord(const ProcessRecord& record) {
    SystemProcessRecord plain;
    plain.pid = static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(record.uniqueProcessId));
    plain.parentPid = static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(record.inheritedFromUniqueProcessId));
    if (record.imageName.Buffer != nullptr)
        plain.imageName = win32::narrow({record.imageName.Buffer, record.imageName.Length / sizeof(wchar_t)});
    plain.createTime = unsignedOf(record.createTime);
    plain.userTime = unsignedOf(record.userTime);
    plain.kernelTime = unsignedOf(record.kernelTime);
    plain.privateWorkingSet = unsignedOf(record.workingSetPrivateSize);
    plain.readTransfer = unsignedOf(record.readTransferCount);
    plain.writeTransfer = unsignedOf(record.writeTransferCount);
    plain.threads = record.numberOfThreads;
    return plain;
}

// The account's DOMAIN\\name (or name alone), on the account names' own thread: a domain account's
// lookup may wait for its controller.
std::optional<std::string> lookUpAccount(const std::string& sidText) {
    PSID raw = nullptr;
    if (!ConvertStringSidToSidW(win32::widen(sidText).c_str(), &raw)) return std::nullopt;
    const win32::LocalMemory<void> sid(raw);
    std::wstring name(256, L'\0'), domain(256, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto nameLength = static_cast<DWORD>(name.size()), domainLength = static_cast<DWORD>(domain.size());
        SID_NAME_USE use{};
        if (LookupAccountSidW(nullptr, sid.get(), name.data(), &nameLength, domain.data(), &domainLength, &use)) {
            const auto shownName = win32::narrow({name.data(), nameLength});
            return domainLength > 0 ? win32::narrow({domain.data(), domainLength}) + "\\" + shownName : shownName;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
        name.assign(nameLength, L'\0'); // the lengths it asked for, terminators included
        domain.assign(domainLength, L'\0');
    }
    return std::nullopt;
}

} // namespace

// What opening each process gave, kept for its life: a process's account and image never change.
// Per process its key, its account's SID text and its image path.
struct ProcessAccessKeep {
    struct Known {
        std::optional<std::string> accountSid;
        std::optional<std::string> imagePath;
        bool opened = false;
    };
    std::mutex lock;
    std::size_t lastBufferSize = 0;
    std::map<std::tuple<std::uint32_t, std::uint64_t>, Known> processes;
    AccountNames accountNames{lookUpAccount};
};

std::shared_ptr<ProcessAccessKeep> keepProcessAccess() { return std::make_shared<ProcessAccessKeep>(); }

namespace {

std::optional<std::string> accountSidOf(HANDLE process) {
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &rawToken)) return std::nullopt;
    const win32::Handle token(rawToken);
    DWORD bytes = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &bytes);
    std::vector<std::byte> user(bytes);
    if (bytes == 0 || !GetTokenInformation(token.get(), TokenUser, user.data(), bytes, &bytes)) return std::nullopt;
    LPWSTR sidText = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, &sidText))
        return std::nullopt;
    const win32::LocalMemory<wchar_t> ownedText(sidText);
    return win32::narrow(sidText);
}

// Its length is not told beforehand: the buffer grows on ERROR_INSUFFICIENT_BUFFER (windows_process_rules.h).
std::optional<std::string> imagePathOf(HANDLE process) {
    std::wstring path(firstImagePathCapacity, L'\0');
    for (;;) {
        auto length = static_cast<DWORD>(path.size());
        if (QueryFullProcessImageNameW(process, 0, path.data(), &length)) return win32::narrow({path.data(), length});
        const auto larger = nextImagePathCapacity(path.size());
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || !larger) return std::nullopt;
        path.assign(*larger, L'\0');
    }
}

std::optional<std::uint64_t> creationTimeOf(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The process the snapshot listed as `pid`, created at `createTime`, if it is still the one the pid
// names.
ProcessAccessKeep::Known open(std::uint32_t pid, std::uint64_t createTime) {
    const win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process || !openedIsListedProcess(createTime, creationTimeOf(process.get()))) return {};
    ProcessAccessKeep::Known known;
    known.opened = true;
    known.accountSid = accountSidOf(process.get());
    known.imagePath = imagePathOf(process.get());
    return known;
}

} // namespace

namespace {

std::uint32_t activeProcessors() {
    return static_cast<std::uint32_t>(std::max<DWORD>(1, GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)));
}

// One call for every process, with the machine's side already had.
Result<ProcessListing> walkProcesses(const System& system, ProcessListing listing);

} // namespace

Result<ProcessListing> listProcesses(const System& system) {
    ProcessListing listing;
    listing.taken = std::chrono::steady_clock::now();
    if (const auto times = readCpuTimes(system)) listing.machineTimes = *times;
    listing.processors = activeProcessors();
    if (const auto memory = memoryStatus(system)) listing.memoryTotal = memory->total;
    return walkProcesses(system, std::move(listing));
}

Result<ProcessListing> listProcesses(const System& system, const CounterReading& reading) {
    const auto* counters = valueOf(reading.kernel);
    const auto* memory = valueOf(reading.memory);
    const auto total = memory != nullptr ? std::ranges::find(*memory, "MemTotal", &MemoryField::name)
                                         : std::vector<MemoryField>::const_iterator{};
    if (counters == nullptr || counters->processors.empty() || memory == nullptr || total == memory->end())
        return listProcesses(system);
    ProcessListing listing;
    listing.taken = std::chrono::steady_clock::now();
    // The reading has each processor's times (no total): the machine's are their sum.
    CpuTimes machine;
    for (const auto& processor : counters->processors) {
        const auto times = cpuTimesOf(processor.seconds);
        machine.user += times.user;
        machine.system += times.system;
        machine.idle += times.idle;
    }
    listing.machineTimes = machine;
    listing.processors = activeProcessors();
    listing.memoryTotal = static_cast<std::uint64_t>(total->value);
    return walkProcesses(system, std::move(listing));
}

namespace {

Result<ProcessListing> walkProcesses(const System& system, ProcessListing listing) {
    auto& keep = *system.processAccess;
    const std::scoped_lock keeping(keep.lock);
    const auto buffer = queryProcesses(keep.lastBufferSize);
    if (!buffer) return std::unexpected(buffer.error());

    std::map<std::tuple<std::uint32_t, std::uint64_t>, ProcessAccessKeep::Known> seen;
    for (std::size_t at = 0; at + sizeof(ProcessRecord) <= buffer->size();) {
        ProcessRecord record;
        std::memcpy(&record, buffer->data() + at, sizeof record);
        const auto plain = plainRecord(record);
        if (listsWindowsProcess(plain.pid)) {
            const auto key = std::tuple(plain.pid, plain.createTime);
            auto found = keep.processes.find(key);
            auto known = found != keep.processes.end() ? std::move(found->second) : open(plain.pid, plain.createTime);
            std::optional<ProcessAccess> access;
            if (known.opened) {
                access.emplace();
                if (known.accountSid) {
                    access->userId = known.accountSid;
                    access->user = keep.accountNames.shown(*known.accountSid); // never waits for a lookup
                }
                access->imagePath = known.imagePath;
            }
            listing.processes.push_back(entryFromRecord(plain, access));
            listing.processes.back().readAt = listing.taken;
            seen.emplace(key, std::move(known));
        }
        if (record.nextEntryOffset == 0) break;
        at += record.nextEntryOffset;
    }
    keep.processes = std::move(seen); // an ended process is forgotten
    std::ranges::sort(listing.processes, {}, [](const ProcessEntry& entry) { return entry.pid; });
    return listing;
}

} // namespace

std::optional<std::string> readCommandLine(const System& system, std::uint32_t pid, std::uint64_t startStamp) {
    auto& keep = *system.processAccess;
    const std::scoped_lock looking(keep.lock);
    const auto found = keep.processes.find(std::tuple(pid, startStamp));
    if (found == keep.processes.end()) return std::nullopt;
    return found->second.imagePath;
}

} // namespace sysinfo
