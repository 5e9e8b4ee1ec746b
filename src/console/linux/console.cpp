// POSIX console: plain write(2) of the UTF-8 bytes, retried until all are out.
#include "console/console.h"

#include <cerrno>
#include <csignal>
#include <malloc.h>
#include <unistd.h>

namespace console {
namespace {

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace

// A write to a pipe with no reader raises SIGPIPE, whose default ends the process; ignored, the
// write fails with EPIPE instead. The server's sockets never raise it (they send with MSG_NOSIGNAL).
void keepServingWhenUnread() { std::signal(SIGPIPE, SIG_IGN); }

void shareOneHeap() { ::mallopt(M_ARENA_MAX, 1); }

void writeStdout(std::string_view text) { writeAll(STDOUT_FILENO, text); }
void writeStderr(std::string_view text) { writeAll(STDERR_FILENO, text); }

std::tm localTime(std::time_t moment) {
    std::tm result{};
    ::localtime_r(&moment, &result);
    return result;
}

} // namespace console
