/*
 * Lists the drive roots by asking GetLogicalDriveStringsW for its list of NUL-separated roots,
 * growing the buffer until the list fits, then splitting it at each NUL.
 */
#include "drives.h"

#include "win32/errors.h"

namespace sysinfo {

Result<std::vector<std::wstring>> logicalDriveRoots() {
    std::wstring buffer(256, L'\0');
    for (;;) {
        const DWORD length = GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) return std::unexpected(win32::apiError("GetLogicalDriveStringsW", GetLastError()));
        // A returned length at least the buffer size is the size the list needs, so the buffer
        // grows to it and the call repeats.
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(length + 1);
    }
    std::vector<std::wstring> roots; // "C:\", "D:\" ... in letter order
    for (std::size_t start = 0; start < buffer.size();) {
        const auto end = buffer.find(L'\0', start);
        if (end == start || end == std::wstring::npos) break;
        roots.push_back(buffer.substr(start, end - start));
        start = end + 1;
    }
    return roots;
}

} // namespace sysinfo
