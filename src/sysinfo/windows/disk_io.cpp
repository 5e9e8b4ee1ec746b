// IOCTL_DISK_PERFORMANCE on the device of every fixed drive (\\.\C:). Which letters count, which
// are passed over and which fail the read is the rules' decision (windows_rules.h). Times arrive
// in 100 ns units.
#include "drives.h"

#include "sysinfo/windows_text_rules.h"
#include "windows_rules.h"
#include "win32/errors.h"
#include "win32/handles.h"

#include <winioctl.h>

namespace sysinfo {
namespace {

// The rules compare error codes through their own winerror constants; these checks stop the build
// if any of them differs from the value GetLastError reports.
static_assert(winerror::invalidFunction == ERROR_INVALID_FUNCTION && winerror::fileNotFound == ERROR_FILE_NOT_FOUND &&
              winerror::pathNotFound == ERROR_PATH_NOT_FOUND && winerror::accessDenied == ERROR_ACCESS_DENIED &&
              winerror::notReady == ERROR_NOT_READY && winerror::notSupported == ERROR_NOT_SUPPORTED &&
              winerror::invalidParameter == ERROR_INVALID_PARAMETER);

// Must run straight after the failing call, before anything else can overwrite GetLastError; the
// probe carries the kind, the raw code, the message and no counters.
DiskLetterProbe failedStep(DriveKind kind, std::string_view api) {
    const DWORD error = GetLastError();
    return {kind, error, win32::apiError(api, error), {}};
}

DiskLetterProbe askLetter(const std::wstring& root) {
    const DriveKind kind = driveKind(GetDriveTypeW(root.c_str()));
    if (kind == DriveKind::unknown) return failedStep(kind, "GetDriveTypeW");
    // Kinds the rules do not count come back with error 0 and no counters, so they are passed over
    // rather than failed.
    if (!countsDriveKind(kind)) return {kind, 0, {}, {}};
    // Keeps the first two characters of the root, so "C:\" becomes the device "\\.\C:".
    const std::wstring device = L"\\\\.\\" + root.substr(0, 2);
    // Access 0 asks for no read or write rights, only enough to query the device, and both sharing
    // modes leave other users of the volume undisturbed.
    const win32::Handle volume(
        CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!volume) return failedStep(kind, "CreateFileW");
    DISK_PERFORMANCE performance{};
    DWORD returned = 0;
    if (!DeviceIoControl(volume.get(), IOCTL_DISK_PERFORMANCE, nullptr, 0, &performance, sizeof performance, &returned,
                         nullptr))
        return failedStep(kind, "DeviceIoControl");
    // Times go from 100 ns units to whole seconds (10,000,000 units per second, so 30,000,000 is 3
    // s); byte counts are widened from the signed quad parts.
    return {kind, 0, {},
            DiskCounters{performance.ReadCount, performance.WriteCount,
                         static_cast<std::uint64_t>(performance.BytesRead.QuadPart),
                         static_cast<std::uint64_t>(performance.BytesWritten.QuadPart),
                         wholeSecondsFrom100ns(static_cast<std::uint64_t>(performance.ReadTime.QuadPart)),
                         wholeSecondsFrom100ns(static_cast<std::uint64_t>(performance.WriteTime.QuadPart))}};
}

} // namespace

Result<std::vector<DiskCounters>> diskCounters(const System&) {
    // A failure to list the roots fails the whole read before any drive is probed.
    const auto roots = logicalDriveRoots();
    if (!roots) return std::unexpected(roots.error());
    // Held across every probe, so a drive without media fails its step quietly instead of raising
    // a dialog.
    const QuietDriveErrors quiet;
    return diskCountersFrom(roots->size(), [&](std::size_t index) { return askLetter((*roots)[index]); });
}

} // namespace sysinfo
