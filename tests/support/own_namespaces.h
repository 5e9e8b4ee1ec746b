#pragma once
// Checks on the live kernel that need namespaces of their own (mounts, links) run in a forked
// child, so that nothing they change reaches the test process or the machine.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace testing_support {

// The exit code of a child that could not make what its check needs (automake's "skipped").
inline constexpr int childCannotSetUp = 77;

// The exit code of a child whose body threw: it must not go on to run the rest of the tests.
inline constexpr int childThrew = 125;

// The child's exit code, or how it came to no exit code of its own.
using ChildExit = std::expected<int, std::string>;

// Runs `body` in a forked child in new namespaces of the given CLONE_NEW* flags; a new mount
// namespace has its mounts made private first, so none of the child's reaches the machine. The
// body's result is the child's exit code.
inline ChildExit runInOwnNamespaces(int namespaces, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
        const bool own =
            ::unshare(namespaces) == 0 &&
            ((namespaces & CLONE_NEWNS) == 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
        if (!own) ::_exit(childCannotSetUp);
        try {
            ::_exit(body());
        } catch (...) {
            ::_exit(childThrew);
        }
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return std::unexpected(std::string("waitpid: ") + std::strerror(errno));
    if (!WIFEXITED(status)) return std::unexpected("the child ended by signal " + std::to_string(WTERMSIG(status)));
    if (WEXITSTATUS(status) == childThrew) return std::unexpected("the child's check threw");
    return WEXITSTATUS(status);
}

// Skips, with what the check needs, a child that could not set up; else expects it found no
// fault, with what its nonzero codes mean. Last in a test: a skip here ends only this function.
inline void expectChildFoundNoFault(const ChildExit& exit, std::string_view needs, std::string_view faults = {}) {
    ASSERT_TRUE(exit) << exit.error();
    if (*exit == childCannotSetUp) GTEST_SKIP() << needs;
    EXPECT_EQ(*exit, 0) << faults;
}

} // namespace testing_support
