// The service's decisions, apart from the Windows API: see service.h.
#include "service/service.h"

namespace service {
namespace {

// Win32 error codes, spelt out so that these rules build and run on every OS.
constexpr std::uint32_t accessDenied = 5;              // ERROR_ACCESS_DENIED
constexpr std::uint32_t serviceDoesNotExist = 1060;    // ERROR_SERVICE_DOES_NOT_EXIST
constexpr std::uint32_t serviceMarkedForDelete = 1072; // ERROR_SERVICE_MARKED_FOR_DELETE
constexpr std::uint32_t serviceExists = 1073;          // ERROR_SERVICE_EXISTS

// The C runtime's rules (CommandLineToArgvW): backslashes are literal unless they precede a quote.
std::string quoted(std::string_view item) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : item) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

} // namespace

std::string commandLine(std::string_view executable, std::span<const std::string> arguments) {
    // Always quoted: an unquoted path with blanks lets the service manager run C:\Program.exe.
    std::string line = quoted(executable) + " --service";
    for (const auto& argument : arguments) {
        line += ' ';
        line += argument.empty() || argument.find_first_of(" \t\"") != std::string::npos ? quoted(argument) : argument;
    }
    return line;
}

Status next(const Status& current, Event event) {
    Status status = current;
    switch (event) {
    case Event::listening:
        if (current.state != State::startPending) return current;
        return Status{State::running, true, 0, 0, std::chrono::milliseconds(0)};
    case Event::listenFailed:
        if (current.state != State::startPending) return current;
        return Status{State::stopped, false, exitListenFailed, 0, std::chrono::milliseconds(0)};
    case Event::stopAsked:
        if (current.state != State::running) return current;
        // Room for the replies under way, and for the log to be written out.
        return Status{State::stopPending, false, 0, 1, stopBound + std::chrono::seconds(2)};
    case Event::servingEnded:
        if (current.state != State::stopPending) return current;
        return Status{State::stopped, false, 0, 0, std::chrono::milliseconds(0)};
    }
    return status;
}

std::string failureText(Operation operation, std::uint32_t code, std::string_view systemText) {
    const std::string option = operation == Operation::install ? "--install-service" : "--uninstall-service";
    if (code == accessDenied)
        return "velkaro: " + option +
               " needs an administrator: run it from a prompt opened with \"Run as administrator\"";
    if (operation == Operation::install && code == serviceExists)
        return "velkaro: the service " + std::string(name) + " is already installed (--uninstall-service removes it)";
    if (operation == Operation::install && code == serviceMarkedForDelete)
        return "velkaro: the service " + std::string(name) +
               " is still being removed: close the Services window and try again";
    if (operation == Operation::uninstall && code == serviceDoesNotExist)
        return "velkaro: the service " + std::string(name) + " is not installed";
    return "velkaro: " + option + ": " + std::string(systemText);
}

bool turnOverLog(std::uint64_t size, std::size_t incoming) { return size > 0 && size + incoming > logFileCap; }

} // namespace service
