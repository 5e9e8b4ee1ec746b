#pragma once
// The machine's drive letters, shared by the drive listing and the disk I/O counters.
#include "sysinfo/sysinfo.h"
#include "windows_rules.h"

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

// GetDriveTypeW's answer as the rules know it.
inline DriveKind driveKind(UINT answer) {
    static_assert(DRIVE_UNKNOWN == 0 && DRIVE_NO_ROOT_DIR == 1 && DRIVE_REMOVABLE == 2 && DRIVE_FIXED == 3 &&
                  DRIVE_REMOTE == 4 && DRIVE_CDROM == 5 && DRIVE_RAMDISK == 6);
    return static_cast<DriveKind>(answer);
}

} // namespace sysinfo
