// EnumProcesses, grown until every id fits; a process counts when it can be opened or refuses
// with access denied (the idle process always counts). Thread counts come from one toolhelp
// snapshot per call.
#include "sysinfo/sysinfo.h"
#include "win32/handles.h"
#include "win32/errors.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <unordered_map>

namespace sysinfo {
namespace {

Result<std::vector<DWORD>> enumerateProcessIds() {
    std::vector<DWORD> ids(1024);
    for (;;) {
        DWORD bytes = 0;
        if (!EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes))
            // Verbatim: users and log scrapers match this text byte for byte.
            return std::unexpected("could not get Processes " + win32::errorText(GetLastError()));
        // A full buffer may have cut the list short: grow it and ask again.
        if (bytes < ids.size() * sizeof(DWORD)) {
            ids.resize(bytes / sizeof(DWORD));
            return ids;
        }
        ids.resize(ids.size() * 2);
    }
}

bool stillExists(DWORD id) {
    if (id == 0) return true;
    const win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (process) {
        DWORD code = 0;
        return GetExitCodeProcess(process.get(), &code) && code == STILL_ACTIVE;
    }
    return GetLastError() == ERROR_ACCESS_DENIED;
}

std::unordered_map<DWORD, std::int32_t> threadCountsById() {
    std::unordered_map<DWORD, std::int32_t> counts;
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
    const auto ids = enumerateProcessIds();
    if (!ids) return std::unexpected(ids.error());
    const auto threads = threadCountsById();
    ProcessTally tally;
    for (const DWORD id : *ids) {
        if (!stillExists(id)) continue;
        ++tally.processes;
        // A process that ended after the snapshot adds no threads but stays counted.
        if (const auto found = threads.find(id); found != threads.end()) tally.threads += found->second;
    }
    return tally;
}

} // namespace sysinfo
