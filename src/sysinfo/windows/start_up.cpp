// Windows counts disk performance for device-control queries only when PartMgr is told to.
// An account that may not write the key leaves it as it was; nothing is reported either way.
// The debug privilege is deliberately not taken: the process list counts access-denied
// processes without it. The processor query is started here, not awaited.
#include "processors.h"
#include "sysinfo/sysinfo.h"
#include "win32/handles.h"

namespace sysinfo {
namespace {

void enableDiskCounters() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\PartMgr", 0,
                      KEY_SET_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return;
    const win32::RegistryKey partMgr(key);
    const DWORD enabled = 1;
    RegSetValueExW(partMgr.get(), L"EnableCounterForIoctl", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enabled),
                   sizeof enabled);
}

} // namespace

void startUp() {
    enableDiskCounters();
    askProcessorsEarly();
}

} // namespace sysinfo
