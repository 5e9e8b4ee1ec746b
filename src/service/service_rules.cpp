// The service's decisions, apart from the Windows API: see service.h.
#include "service/service.h"

#include "command_line/windows_quoting.h"

#include <cstdio>

namespace service {
namespace {

// Win32 error codes, spelt out so that these rules build and run on every OS.
constexpr std::uint32_t accessDenied = 5;              // ERROR_ACCESS_DENIED
constexpr std::uint32_t serviceDoesNotExist = 1060;    // ERROR_SERVICE_DOES_NOT_EXIST
constexpr std::uint32_t serviceMarkedForDelete = 1072; // ERROR_SERVICE_MARKED_FOR_DELETE
constexpr std::uint32_t serviceExists = 1073;          // ERROR_SERVICE_EXISTS
constexpr std::uint32_t invalidLevel = 124;            // ERROR_INVALID_LEVEL

} // namespace

// Yields the quoted path, " --service", then each argument in the command-line quoting, each after
// one blank. With no arguments it is only the path and --service, so a service installed with
// every default runs with the defaults.
std::string commandLine(std::string_view executable, std::span<const std::string> arguments) {
    // Always quoted: an unquoted path with blanks lets the service manager run C:\Program.exe.
    std::string line = command_line::quoted(executable) + " --service";
    for (const auto& argument : arguments) {
        line += ' ';
        line += command_line::asArgument(argument);
    }
    return line;
}

// Each event applies in exactly one state: listening and listenFailed from startPending, stopAsked
// from running, servingEnded from stopPending. Any other pairing returns the current status
// untouched, so a repeated stop request or a late listenFailed cannot move a running or stopped
// service.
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
    // Reached only for a value outside the enumeration; the status then stays as it was.
    return status;
}

// Access denied is checked first and so wins for both operations. The other named codes apply to
// one operation each, so a code such as 1073 on uninstall falls through to the system's own text
// after the option name.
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

// 0 is done and 124 only warned; every other code, access denied included, undoes the install.
StepOutcome judgeInstallStep(std::uint32_t error) {
    if (error == 0) return StepOutcome::done;
    return error == invalidLevel ? StepOutcome::warned : StepOutcome::undone;
}

std::string unsupportedStepText(std::string_view step) {
    return "velkaro: the service is installed, but this service manager cannot set its " + std::string(step);
}

std::string installStepFailed(std::string_view step, std::string_view systemText) {
    return "velkaro: --install-service: the service's " + std::string(step) + " could not be set (" +
           std::string(systemText) + "); nothing was installed";
}

namespace {

// A prefix longer than the text compares a shorter substring, so it is false rather than out of
// range.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

} // namespace

std::optional<std::string> driveOfPath(std::string_view path) {
    // "\\?\C:\..." is the long form of a local path; "\\?\UNC\..." and "\\.\..." are not.
    if (startsWith(path, "\\\\?\\")) path.remove_prefix(4);
    if (path.size() >= 3 && isLetter(path[0]) && path[1] == ':' && (path[2] == '\\' || path[2] == '/'))
        return std::string{static_cast<char>(path[0] >= 'a' ? path[0] - 'a' + 'A' : path[0]), ':'};
    return std::nullopt;
}

// A path without a drive letter is refused before the drive is looked at. With no drive
// information a lettered path is accepted; otherwise a remote drive is refused, then a subst
// letter.
std::optional<std::string> installSourceRefusal(std::string_view path, const std::optional<SourceDrive>& drive) {
    const auto refuse = [&](std::string_view where) {
        return "velkaro: --install-service: " + std::string(path) + " is on " + std::string(where) +
               ", which the service cannot see; copy velkaro.exe to a local drive and install from there";
    };
    const auto letter = driveOfPath(path);
    if (!letter) return refuse("a network share");
    if (!drive) return std::nullopt;
    if (drive->remote) return refuse("the mapped network drive " + *letter);
    // A subst letter names a folder of another drive ("\\??\C:\tools"); a real drive names a device.
    if (startsWith(drive->dosDevice, "\\??\\")) return refuse("the subst drive " + *letter);
    return std::nullopt;
}

// Five passes of four bytes cover the 20-byte digest exactly, each read little-endian: bytes 01 02
// 00 00 give 513.
std::string serviceSidFromDigest(std::span<const std::uint8_t, 20> digest) {
    std::string sid = "S-1-5-80";
    for (std::size_t i = 0; i < digest.size(); i += 4) {
        const std::uint32_t part = digest[i] | (std::uint32_t{digest[i + 1]} << 8) |
                                   (std::uint32_t{digest[i + 2]} << 16) | (std::uint32_t{digest[i + 3]} << 24);
        sid += "-" + std::to_string(part);
    }
    return sid;
}

// The rule is limited to TCP on this port, this program and this service, and is named after the
// service.
std::optional<std::string> firewallCommand(std::string_view program, std::uint16_t port, bool loopbackOnly) {
    if (loopbackOnly) return std::nullopt;
    return "netsh advfirewall firewall add rule name=\"" + std::string(name) +
           "\" dir=in action=allow protocol=TCP localport=" + std::to_string(port) + " program=\"" +
           std::string(program) + "\" service=" + std::string(name);
}

// An empty owner (one that could not be read) never matches the service SID, even when that SID is
// itself empty.
bool trustedOwner(std::string_view ownerSid, std::optional<std::string_view> serviceSid) {
    constexpr std::string_view system = "S-1-5-18";
    constexpr std::string_view administrators = "S-1-5-32-544";
    return ownerSid == system || ownerSid == administrators || (serviceSid && !ownerSid.empty() && ownerSid == *serviceSid);
}

// No service SID is passed, so a folder owned by the service's own SID is moved aside, not kept.
LogFolderStep logFolderStep(const std::optional<FoundFolder>& found) {
    if (!found) return LogFolderStep::create;
    return trustedOwner(found->ownerSid) && found->plainFolder ? LogFolderStep::secure : LogFolderStep::moveAsideAndCreate;
}

// An entry is kept only if it is a plain file with one link and a trusted owner. An entry whose
// owner could not be read is moved aside.
bool keepsLogEntry(const FoundEntry& entry, std::string_view serviceSid) {
    return !entry.folder && !entry.reparsePoint && entry.links == 1 && trustedOwner(entry.ownerSid, serviceSid);
}

std::string movedAsideName(std::string_view folder, const std::tm& when) {
    char stamp[32];
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets. For fields in range the stamp
    // takes 26 characters, within the 32-byte buffer.
    const int length = std::snprintf(stamp, sizeof stamp, ".untrusted-%04d%02d%02d-%02d%02d%02d", when.tm_year + 1900,
                                     when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
    return std::string(folder) + std::string(stamp, static_cast<std::size_t>(length));
}

std::string logFolderSecurity(std::string_view serviceSid) {
    // 0x1301bf: read, write, execute and delete, without changing rights or owner; 0x1200a9: read
    // and execute.
    return "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;" + std::string(serviceSid) +
           ")(A;OICI;0x1200a9;;;BU)";
}

// An empty log is never turned over, even by one write above the cap. At 1,048,000 bytes, 1,000
// more make 1,049,000, above 1,048,576, so it turns over.
bool turnOverLog(std::uint64_t size, std::size_t incoming) { return size > 0 && size + incoming > logFileCap; }

} // namespace service
