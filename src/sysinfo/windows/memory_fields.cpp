// GlobalMemoryStatusEx and the page files as /proc/meminfo's fields: MemTotal is the physical
// memory, MemAvailable the available (free, zeroed and standby) pages; SwapTotal and SwapFree are
// the page files' size and their unused part (SystemPageFileInformation), not the commit limit,
// which counts physical memory too; where that class is not answered (Wine) they are absent.
// MemFree (the free and zeroed page lists alone) comes from NtQuerySystemInformation's memory
// lists, which need the profiling privilege enabled in our token: otherwise MemFree is absent.
#include "counter_sources.h"
#include "windows_rules.h"
#include "win32/errors.h"
#include "win32/handles.h"

#include <windows.h>
#include <winternl.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

namespace sysinfo {
namespace {

// The SDK's enumeration stops before these classes.
const auto systemPageFileInformation = std::bit_cast<SYSTEM_INFORMATION_CLASS>(std::int32_t{18});
const auto systemMemoryListInformation = std::bit_cast<SYSTEM_INFORMATION_CLASS>(std::int32_t{80});
constexpr NTSTATUS infoLengthMismatch = static_cast<NTSTATUS>(0xC0000004);

// SYSTEM_PAGEFILE_INFORMATION: one per page file, chained by the offset of the next.
struct PageFileEntry {
    ULONG nextEntryOffset;
    ULONG totalSize; // pages
    ULONG totalInUse;
    ULONG peakUsage;
    UNICODE_STRING pageFileName;
};

struct MemoryLists {
    ULONG_PTR zeroPageCount;
    ULONG_PTR freePageCount;
    ULONG_PTR modifiedPageCount;
    ULONG_PTR modifiedNoWritePageCount;
    ULONG_PTR badPageCount;
    ULONG_PTR pageCountByPriority[8];
    ULONG_PTR repurposedPagesByPriority[8];
    ULONG_PTR modifiedPageCountPageFile;
};

std::uint64_t pageSize() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwPageSize;
}

// The page files, or nothing when the class is not answered.
std::optional<std::vector<PageFileUse>> pageFiles() {
    std::vector<std::uint64_t> buffer(64); // 8-byte aligned, as the entries need
    for (int tries = 0; tries < 6; ++tries) {
        ULONG returned = 0;
        const auto bytes = static_cast<ULONG>(buffer.size() * sizeof buffer[0]);
        const NTSTATUS status = NtQuerySystemInformation(systemPageFileInformation, buffer.data(), bytes, &returned);
        if (status == infoLengthMismatch) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (status < 0) return std::nullopt;
        std::vector<PageFileUse> files;
        const auto* base = reinterpret_cast<const unsigned char*>(buffer.data());
        for (ULONG at = 0; returned >= sizeof(PageFileEntry) && at <= returned - sizeof(PageFileEntry);) {
            const auto* entry = reinterpret_cast<const PageFileEntry*>(base + at);
            files.push_back({entry->totalSize, entry->totalInUse});
            if (entry->nextEntryOffset == 0) break;
            at += entry->nextEntryOffset;
        }
        return files;
    }
    return std::nullopt;
}

// Enabled, not merely held: the memory-list query needs it so. Our token never changes, so once.
bool profilingEnabled() {
    static const bool enabled = [] {
        HANDLE raw = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
        const win32::Handle token(raw);
        LUID profiling{};
        if (!LookupPrivilegeValueW(nullptr, L"SeProfileSingleProcessPrivilege", &profiling)) return false;
        DWORD bytes = 0;
        GetTokenInformation(token.get(), TokenPrivileges, nullptr, 0, &bytes);
        std::vector<std::uint64_t> buffer(bytes / sizeof(std::uint64_t) + 1);
        if (!GetTokenInformation(token.get(), TokenPrivileges, buffer.data(), bytes, &bytes)) return false;
        const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
        for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
            const auto& held = privileges->Privileges[i];
            if (held.Luid.LowPart == profiling.LowPart && held.Luid.HighPart == profiling.HighPart)
                return privilegeEnabled(held.Attributes);
        }
        return false;
    }();
    return enabled;
}

} // namespace

Result<std::vector<MemoryField>> readMemoryFields() {
    const auto physical = readPhysicalMemory();
    if (!physical) return std::unexpected(physical.error());
    const MEMORYSTATUSEX& status = *physical;
    std::vector<MemoryField> fields{{"MemTotal", static_cast<double>(status.ullTotalPhys), true}};
    MemoryLists lists{};
    if (profilingEnabled() &&
        NtQuerySystemInformation(systemMemoryListInformation, &lists, sizeof lists, nullptr) >= 0)
        fields.push_back(
            {"MemFree", static_cast<double>((lists.freePageCount + lists.zeroPageCount) * pageSize()), true});
    fields.push_back({"MemAvailable", static_cast<double>(status.ullAvailPhys), true});
    if (const auto files = pageFiles()) {
        const auto swap = swapFromPageFiles(*files, pageSize());
        fields.push_back({"SwapTotal", static_cast<double>(swap.total), true});
        fields.push_back({"SwapFree", static_cast<double>(swap.free), true});
    }
    return fields;
}

} // namespace sysinfo
