// The Windows service's decisions, apart from the API: its command line, the status steps the
// service manager is told, the line a failed install or removal prints, and the log's turn-over.
#include "service/service.h"

#include <gtest/gtest.h>

namespace {

using service::Event;
using service::State;

TEST(ServiceRules, CommandLineQuotesThePathAndPassesTheOptionsOn) {
    const std::tuple<std::string, std::vector<std::string>, std::string> cases[] = {
        {R"(C:\Program Files\Velkaro\velkaro.exe)", {}, R"("C:\Program Files\Velkaro\velkaro.exe" --service)"},
        // Quoted even without a blank: nothing is left for the manager's guessing.
        {R"(C:\Tools\velkaro.exe)", {"--port", "9100"}, R"("C:\Tools\velkaro.exe" --service --port 9100)"},
        {R"(D:\my tools\v e\velkaro.exe)",
         {"--port", "9100", "--bind", "::1"},
         R"("D:\my tools\v e\velkaro.exe" --service --port 9100 --bind ::1)"},
        {R"(\\server\share\velkaro.exe)",
         {"--bind", "127.0.0.1"},
         R"("\\server\share\velkaro.exe" --service --bind 127.0.0.1)"},
        // Backslashes before the closing quote are doubled, or the quote would be taken literally.
        {R"(C:\odd\)", {}, R"("C:\odd\\" --service)"},
        {R"(C:\a "b"\velkaro.exe)", {"x y"}, R"("C:\a \"b\"\velkaro.exe" --service "x y")"},
    };
    for (const auto& [path, arguments, line] : cases)
        EXPECT_EQ(service::commandLine(path, arguments), line) << path;
}

TEST(ServiceRules, StatusSteps) {
    const service::Status starting;
    EXPECT_EQ(starting.state, State::startPending);
    EXPECT_FALSE(starting.acceptsStop); // no stop while the listener is not up yet

    const auto running = service::next(starting, Event::listening);
    EXPECT_EQ(running.state, State::running);
    EXPECT_TRUE(running.acceptsStop);
    EXPECT_EQ(running.serviceExitCode, 0u);

    const auto failed = service::next(starting, Event::listenFailed);
    EXPECT_EQ(failed.state, State::stopped);
    EXPECT_EQ(failed.serviceExitCode, service::exitListenFailed);

    const auto stopping = service::next(running, Event::stopAsked);
    EXPECT_EQ(stopping.state, State::stopPending);
    EXPECT_FALSE(stopping.acceptsStop);
    EXPECT_GT(stopping.checkpoint, 0u);
    EXPECT_GT(stopping.waitHint, std::chrono::duration_cast<std::chrono::milliseconds>(service::stopBound));

    const auto stopped = service::next(stopping, Event::servingEnded);
    EXPECT_EQ(stopped.state, State::stopped);
    EXPECT_EQ(stopped.serviceExitCode, 0u);

    // Events out of place change nothing: a second stop, a stop before running, anything after the end.
    const std::pair<service::Status, Event> ignored[] = {
        {starting, Event::stopAsked},   {starting, Event::servingEnded}, {running, Event::listening},
        {running, Event::listenFailed}, {stopping, Event::stopAsked},    {stopping, Event::listening},
        {stopped, Event::listening},    {stopped, Event::stopAsked},     {failed, Event::servingEnded},
    };
    for (const auto& [status, event] : ignored) {
        const auto after = service::next(status, event);
        EXPECT_EQ(after.state, status.state);
        EXPECT_EQ(after.serviceExitCode, status.serviceExitCode);
        EXPECT_EQ(after.acceptsStop, status.acceptsStop);
    }
}

TEST(ServiceRules, FailuresSayWhatToDoInOneLine) {
    using service::Operation;
    const std::tuple<Operation, std::uint32_t, std::string> cases[] = {
        {Operation::install, 5,
         "velkaro: --install-service needs an administrator: run it from a prompt opened with \"Run as "
         "administrator\""},
        {Operation::uninstall, 5,
         "velkaro: --uninstall-service needs an administrator: run it from a prompt opened with \"Run as "
         "administrator\""},
        {Operation::install, 1073,
         "velkaro: the service Velkaro is already installed (--uninstall-service removes it)"},
        {Operation::install, 1072,
         "velkaro: the service Velkaro is still being removed: close the Services window and try again"},
        {Operation::uninstall, 1060, "velkaro: the service Velkaro is not installed"},
        {Operation::uninstall, 1073, "velkaro: --uninstall-service: system text"},
        {Operation::install, 87, "velkaro: --install-service: system text"},
    };
    for (const auto& [operation, code, line] : cases)
        EXPECT_EQ(service::failureText(operation, code, "system text"), line) << code;
}

TEST(ServiceRules, LogTurnsOverAtItsCap) {
    const std::tuple<std::uint64_t, std::size_t, bool> cases[] = {
        {0, 10, false},
        {0, service::logFileCap + 1, false}, // one huge write still goes to a fresh file
        {service::logFileCap - 10, 10, false},
        {service::logFileCap - 10, 11, true},
        {service::logFileCap, 1, true},
    };
    for (const auto& [size, incoming, turns] : cases)
        EXPECT_EQ(service::turnOverLog(size, incoming), turns) << size;
}

} // namespace
