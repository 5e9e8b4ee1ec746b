// EnumProcesses, grown until every id fits; a process counts when it runs or refuses to be opened
// with access denied (the idle process always counts). Thread counts come from one toolhelp
// snapshot per call. The decisions are the rules' (windows_rules.h).
#include "sysinfo/sysinfo.h"
#include "windows_rules.h"
#include "win32/handles.h"
#include "win32/errors.h"

#include <psapi.h>
#include <tlhelp32.h>

namespace sysinfo {
namespace {

Result<std::size_t> enumerate(std::span<std::uint32_t> ids) {
    static_assert(sizeof(DWORD) == sizeof(std::uint32_t));
    DWORD bytes = 0;
    if (!EnumProcesses(reinterpret_cast<DWORD*>(ids.data()), static_cast<DWORD>(ids.size_bytes()), &bytes))
        // Verbatim: users and log scrapers match this text byte for byte.
        return std::unexpected("could not get Processes " + win32::errorText(GetLastError()));
    return bytes / sizeof(DWORD);
}

ProcessCheck check(std::uint32_t id) {
    const win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED ? ProcessCheck::accessDenied : ProcessCheck::otherFailure;
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) return ProcessCheck::otherFailure;
    return code == STILL_ACTIVE ? ProcessCheck::running : ProcessCheck::ended;
}

std::unordered_map<std::uint32_t, std::int32_t> threadCountsById() {
    std::unordered_map<std::uint32_t, std::int32_t> counts;
    const win32::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return counts;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        counts[entry.th32ProcessID] = static_cast<std::int32_t>(entry.cntThreads);
    return counts;
}

} // namespace

Result<ProcessTally> countProcessesAndThreads(const System&) {
    const auto ids = allProcessIds(enumerate);
    if (!ids) return std::unexpected(ids.error());
    return tallyProcesses(*ids, check, threadCountsById());
}

} // namespace sysinfo
