#pragma once
// The machine's drive letters, shared by the drive listing and the disk I/O counters.
#include "sysinfo/sysinfo.h"

#include <windows.h>

#include <string>
#include <vector>

namespace sysinfo {

// Switches off the OS's error dialogs for this thread while drives without media are probed.
struct QuietDriveErrors {
    DWORD previous = 0;
    QuietDriveErrors() { SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous); }
    ~QuietDriveErrors() { SetThreadErrorMode(previous, nullptr); }
    QuietDriveErrors(const QuietDriveErrors&) = delete;
    QuietDriveErrors& operator=(const QuietDriveErrors&) = delete;
};

// "C:\", "D:\" ... in letter order (GetLogicalDriveStringsW).
Result<std::vector<std::wstring>> logicalDriveRoots();

} // namespace sysinfo
