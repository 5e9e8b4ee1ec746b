#pragma once
// Velkaro as a Windows service: installing and removing it, and running under the service control
// manager. The decisions (its command line, its status steps, what a failure tells the user, when the
// log file turns over) are plain functions here, the same on every OS so their tests run anywhere;
// the API calls live in windows/. Elsewhere the calls only say that they are for Windows.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace service {

inline constexpr std::string_view name = "Velkaro";
inline constexpr std::string_view displayName = "Velkaro system monitor";
inline constexpr std::string_view description =
    "Serves the Velkaro dashboard, /api/stats and /metrics over HTTP for this machine.";

// This executable's full path, always quoted, then "--service" and the options passed through.
std::string commandLine(std::string_view executable, std::span<const std::string> arguments);

// The steps the service control manager is told, apart from its API.
enum class State { startPending, running, stopPending, stopped };
enum class Event { listening, listenFailed, stopAsked, servingEnded };

// Service-specific exit code (beside ERROR_SERVICE_SPECIFIC_ERROR) when the listener cannot start.
constexpr std::uint32_t exitListenFailed = 1;
// How long the replies under way may take to finish once a stop is asked.
constexpr auto stopBound = std::chrono::seconds(5);

struct Status {
    State state = State::startPending;
    bool acceptsStop = false;
    std::uint32_t serviceExitCode = 0; // 0: none
    std::uint32_t checkpoint = 0;
    std::chrono::milliseconds waitHint{std::chrono::seconds(10)};
};

// The next status; an event that does not apply in a state leaves it as it is.
Status next(const Status& current, Event event);

// The one line a user sees when installing or removing fails, from the API's error code.
enum class Operation { install, uninstall };
std::string failureText(Operation operation, std::uint32_t code, std::string_view systemText);

// Whether the log file is turned over (to velkaro.log.1) before `incoming` more bytes are written.
constexpr std::uint64_t logFileCap = 1024 * 1024;
bool turnOverLog(std::uint64_t size, std::size_t incoming);

// What the service runs: start brings the listener up and serves on threads of its own (its error
// is already logged); stop stops accepting and lets the replies under way finish within stopBound.
struct Hooks {
    std::function<std::expected<void, std::string>()> start;
    std::function<void()> stop;
};

// Each gives the process's exit status; their messages go to the console.
int install(std::span<const std::string> arguments);
int uninstall();
// Runs under the service control dispatcher until stopped, the log going to
// %ProgramData%\Velkaro\velkaro.log.
int run(Hooks hooks);

} // namespace service
