#include "config_files.h"

#include <chrono>

namespace access_control {

std::int64_t wallClockNow() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count();
}

FileChange changeBetween(const FileStatus& recorded, const FileStatus& now) {
    if (recorded.present != now.present) return FileChange::changed;
    if (!now.present) return FileChange::none;
    const bool same = recorded.regular == now.regular && recorded.device == now.device && recorded.inode == now.inode &&
                      recorded.size == now.size && recorded.written == now.written && recorded.changed == now.changed;
    if (!same) return FileChange::changed;
    // A change time after the status was taken (the clock was set back) is as recent as can be.
    return recorded.taken - recorded.changed < timeGrain ? FileChange::unsure : FileChange::none;
}

} // namespace access_control
