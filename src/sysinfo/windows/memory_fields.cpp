// GlobalMemoryStatusEx as /proc/meminfo's fields: MemTotal is the physical memory, MemAvailable
// the available (free, zeroed and standby) pages; SwapTotal and SwapFree are the commit limit and
// what is left of it beyond physical memory, which is the page files' share. MemFree (the free
// and zeroed page lists alone) comes from NtQuerySystemInformation's memory lists, which need the
// profiling privilege: without it MemFree is absent.
#include "counter_sources.h"
#include "win32/errors.h"

#include <windows.h>
#include <winternl.h>

#include <bit>
#include <cstdint>

namespace sysinfo {
namespace {

// The SDK's enumeration stops before this class.
const auto systemMemoryListInformation = std::bit_cast<SYSTEM_INFORMATION_CLASS>(std::int32_t{80});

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

} // namespace

Result<std::vector<MemoryField>> readMemoryFields() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return std::unexpected(win32::apiError("GlobalMemoryStatusEx", GetLastError()));
    const auto beyond = [](DWORDLONG commit, DWORDLONG physical) {
        return static_cast<double>(commit > physical ? commit - physical : 0);
    };
    std::vector<MemoryField> fields{{"MemTotal", static_cast<double>(status.ullTotalPhys), true}};
    MemoryLists lists{};
    if (NtQuerySystemInformation(systemMemoryListInformation, &lists, sizeof lists, nullptr) >= 0) {
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        fields.push_back(
            {"MemFree", static_cast<double>(lists.freePageCount + lists.zeroPageCount) * info.dwPageSize, true});
    }
    fields.push_back({"MemAvailable", static_cast<double>(status.ullAvailPhys), true});
    fields.push_back({"SwapTotal", beyond(status.ullTotalPageFile, status.ullTotalPhys), true});
    fields.push_back({"SwapFree", beyond(status.ullAvailPageFile, status.ullAvailPhys), true});
    return fields;
}

} // namespace sysinfo
