// Linux stands in xdg-open for "cmd /c start": it hands the address to the desktop's default browser.
#include "browser/browser.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace browser {

// Verbatim: users and log scrapers match this text byte for byte.
std::string_view announcement() { return "🐧 检测到Linux系统，使用默认浏览器打开..."; }

std::expected<void, std::string> startBrowser(const std::string& address) {
    constexpr const char* program = "xdg-open";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);

    // The child is never waited for; ignoring SIGCHLD lets the kernel reap it instead of leaving a zombie.
    std::signal(SIGCHLD, SIG_IGN);
    std::string arg0 = program;
    std::string arg1 = address;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};

    // An ignored signal stays ignored across exec: the browser and what it starts get the defaults
    // back, or their own children would vanish unwaited (SIGCHLD) and a closed pipe end go unnoticed.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t restored;
    sigemptyset(&restored);
    sigaddset(&restored, SIGCHLD);
    sigaddset(&restored, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &restored);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    pid_t child = 0;
    const int error = posix_spawnp(&child, program, &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);

    if (error == ENOENT) return std::unexpected(std::string("exec: \"") + program + "\": executable file not found in $PATH");
    if (error != 0) return std::unexpected(std::string("exec: \"") + program + "\": " + std::strerror(error));
    return {};
}

} // namespace browser
