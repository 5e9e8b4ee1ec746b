// POSIX: open(2) with O_NONBLOCK, fstat(2) before any read, stat(2) for the status.
#include "config_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace access_control {
namespace {

// Owns one descriptor and closes it when it leaves scope, so every early return in readConfigFile
// closes the file. Copying is deleted so that no two owners close the same descriptor. A negative
// value from a failed open is held but never closed.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// errno in words, as the generic error category gives it. Callers pass errno straight after the
// failing call, before anything else can change it.
std::string systemReason(int error) { return std::generic_category().message(error); }

// Whole mebibytes are named as such, anything else in bytes: 1048576 gives "1 MiB", 1000000 gives
// "1000000 bytes".
std::string sizeText(std::size_t bytes) {
    constexpr std::size_t mebibyte = 1024 * 1024;
    return bytes % mebibyte == 0 ? std::to_string(bytes / mebibyte) + " MiB" : std::to_string(bytes) + " bytes";
}

// The 64-bit product holds times up to about 292 years from the epoch before it overflows.
std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

} // namespace

// The size is checked against `limit` before any byte is read. The first field of FileRefusal is
// false only when open itself fails; every later refusal sets it true.
std::expected<SecretBytes, FileRefusal> readConfigFile(const std::filesystem::path& file, std::size_t limit) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer, for good if none comes.
    const Descriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return std::unexpected(FileRefusal{false, systemReason(errno)});
    struct stat status {};
    // fstat on the open descriptor rather than the path, so the type and size checks describe the
    // very file that is then read.
    if (::fstat(fd.get(), &status) != 0) return std::unexpected(FileRefusal{true, systemReason(errno)});
    if (!S_ISREG(status.st_mode)) return std::unexpected(FileRefusal{true, "not a regular file"});
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > limit) return std::unexpected(FileRefusal{true, "larger than " + sizeText(limit)});
    // One byte of room more than its size, to see a file that grew while it was read.
    SecretBytes bytes(static_cast<std::size_t>(size) + 1);
    // fill is handed a reader that retries read when it is interrupted by a signal (EINTR). Any
    // other result, the count, zero or -1, goes back to fill unchanged.
    const bool read = bytes.fill([&](std::uint8_t* at, std::size_t room) {
        for (;;) {
            const auto got = ::read(fd.get(), at, room);
            if (got >= 0 || errno != EINTR) return static_cast<std::ptrdiff_t>(got);
        }
    });
    if (!read) return std::unexpected(FileRefusal{true, systemReason(errno)});
    // Holding more than fstat's size can only happen through the one spare byte, so the file grew
    // after fstat.
    if (bytes.size() > size) return std::unexpected(FileRefusal{true, "changed while it was read"});
    return bytes;
}

// A path that stat cannot reach leaves `present` false, with only the time of the check set. stat
// follows symbolic links, so the fields describe the link's target.
FileStatus statusOf(const std::filesystem::path& file) {
    FileStatus status;
    status.taken = wallClockNow();
    struct stat found {};
    if (::stat(file.c_str(), &found) != 0) return status;
    status.present = true;
    status.regular = S_ISREG(found.st_mode);
    status.device = static_cast<std::uint64_t>(found.st_dev);
    status.inode = static_cast<std::uint64_t>(found.st_ino);
    status.size = static_cast<std::uint64_t>(found.st_size);
    status.written = nanoseconds(found.st_mtim);
    status.changed = nanoseconds(found.st_ctim);
    return status;
}

} // namespace access_control
