// Win32: CreateFileW, then GetFileType before any read (a named pipe or a device would wait for
// data); the status from the handle, which gives the file index and the change time.
#include "config_files.h"

#include "win32/errors.h"
#include "win32/file_time.h"
#include "win32/handles.h"

namespace access_control {
namespace {

std::string sizeText(std::size_t bytes) {
    constexpr std::size_t mebibyte = 1024 * 1024;
    return bytes % mebibyte == 0 ? std::to_string(bytes / mebibyte) + " MiB" : std::to_string(bytes) + " bytes";
}

// FILETIME's 100 ns since 1601 as nanoseconds since 1970, as on Linux.
std::int64_t nanoseconds(std::uint64_t hundredNanoseconds) {
    constexpr std::uint64_t from1601To1970 = 116444736000000000;
    return (static_cast<std::int64_t>(hundredNanoseconds) - static_cast<std::int64_t>(from1601To1970)) * 100;
}

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

} // namespace

std::expected<SecretBytes, FileRefusal> readConfigFile(const std::filesystem::path& file, std::size_t limit) {
    const win32::Handle handle(
        CreateFileW(file.c_str(), GENERIC_READ, shareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return std::unexpected(FileRefusal{false, win32::errorText(GetLastError())});
    if (GetFileType(handle.get()) != FILE_TYPE_DISK) return std::unexpected(FileRefusal{true, "not a regular file"});
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle.get(), &information))
        return std::unexpected(FileRefusal{true, win32::errorText(GetLastError())});
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return std::unexpected(FileRefusal{true, "not a regular file"});
    const auto size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    if (size > limit) return std::unexpected(FileRefusal{true, "larger than " + sizeText(limit)});
    // One byte of room more than its size, to see a file that grew while it was read.
    SecretBytes bytes(static_cast<std::size_t>(size) + 1);
    DWORD error = ERROR_SUCCESS;
    const bool read = bytes.fill([&](std::uint8_t* at, std::size_t room) -> std::ptrdiff_t {
        DWORD got = 0;
        if (!ReadFile(handle.get(), at, static_cast<DWORD>(room), &got, nullptr)) {
            error = GetLastError();
            return -1;
        }
        return got;
    });
    if (!read) return std::unexpected(FileRefusal{true, win32::errorText(error)});
    if (bytes.size() > size) return std::unexpected(FileRefusal{true, "changed while it was read"});
    return bytes;
}

FileStatus statusOf(const std::filesystem::path& file) {
    FileStatus status;
    status.taken = wallClockNow();
    // Attributes only: no read access is asked, and a folder opens too (it is then no regular file).
    const win32::Handle handle(CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, shareAll, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    FILE_BASIC_INFO basic{};
    if (!handle || !GetFileInformationByHandle(handle.get(), &information) ||
        !GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &basic, sizeof basic))
        return status;
    status.present = true;
    status.regular =
        GetFileType(handle.get()) == FILE_TYPE_DISK && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    status.device = information.dwVolumeSerialNumber;
    status.inode = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    status.size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    status.written = nanoseconds(win32::hundredNanoseconds(information.ftLastWriteTime));
    status.changed = nanoseconds(static_cast<std::uint64_t>(basic.ChangeTime.QuadPart));
    return status;
}

} // namespace access_control
