#pragma once
// The web configuration and the files it names, read and watched so that no file can stall the
// thread that reads it: opened without waiting (a FIFO's open waits for a writer, a device's read
// for its data), refused unless a regular file, and read up to a bound.
#include "secret_bytes.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace access_control {

// Larger than any sensible configuration, certificate chain or key: a bigger file is a mistake.
constexpr std::size_t configFileLimit = 1024 * 1024;

struct FileRefusal {
    bool opened = false; // false: the system's reason it could not be opened
    std::string reason;  // "No such file or directory", "not a regular file", "larger than 1 MiB"
};

// The whole file, if it is a regular file of at most `limit` bytes. Its bytes are wiped when
// dropped, since a key file's text is the key.
std::expected<SecretBytes, FileRefusal> readConfigFile(const std::filesystem::path& file,
                                                       std::size_t limit = configFileLimit);

// What a file looks like at one moment. Times are in nanoseconds of the system's wall clock.
struct FileStatus {
    bool present = false;
    bool regular = false;
    std::uint64_t device = 0; // Windows: the volume's serial number
    std::uint64_t inode = 0;  // Windows: the file index
    std::uint64_t size = 0;
    std::int64_t written = 0; // modification time: `cp -p`, `tar` and `rsync -t` set it back
    std::int64_t changed = 0; // change time (Linux: ctime, Windows: ChangeTime): no one can set it back;
                              // every write, chmod and the setting of the modification time moves it
    std::int64_t taken = 0;   // when the status was taken
};

// Now by the system's wall clock, in nanoseconds since 1970: the clock of FileStatus's times.
std::int64_t wallClockNow();

// The status of the file a path names now (links followed); never blocks on a FIFO.
FileStatus statusOf(const std::filesystem::path& file);

// How long a file system may take to show a change in its times: FAT's two seconds are the
// coarsest; ext4's and NTFS's clocks tick in milliseconds.
constexpr std::int64_t timeGrain = 2'000'000'000;

enum class FileChange {
    none,
    changed,
    // The statuses agree, but the recorded one was taken within timeGrain of the file's last
    // change: a second change in the same tick, of the same size, would not show in them, so
    // only the content can tell.
    unsure,
};

// Whether the file changed between the status recorded when it was read and the one taken now.
FileChange changeBetween(const FileStatus& recorded, const FileStatus& now);

} // namespace access_control
