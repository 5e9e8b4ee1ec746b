#pragma once
// Velkaro as a Windows service: installing and removing it, and running under the service control
// manager. The decisions (its command line, its status steps, what a failure tells the user, when the
// log file turns over) are plain functions here, the same on every OS so their tests run anywhere;
// the API calls live in windows/. Elsewhere the calls only say that they are for Windows.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <expected>
#include <functional>
#include <optional>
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

// What becomes of the install when a setting the service needs (restart on failure, its own SID,
// its privileges, its log folder) gives this error: done when there is none; undone for any error,
// access denied above all; only warned when the service manager knows no such setting at all
// (ERROR_INVALID_LEVEL: Wine; every supported Windows knows them).
enum class StepOutcome { done, warned, undone };
StepOutcome judgeInstallStep(std::uint32_t error);

// The line when a setting the service cannot do without fails; the install is then undone.
std::string installStepFailed(std::string_view step, std::string_view systemText);
// The line when the service manager knows no such setting.
std::string unsupportedStepText(std::string_view step);

// --- Where the service runs from ----------------------------------------------------------------
// The service runs its own copy, %ProgramFiles%\Velkaro\velkaro.exe, which only administrators may
// replace: a download folder is writable by the user who unpacked it.
inline constexpr std::string_view programFolderName = "Velkaro";
inline constexpr std::string_view programFileName = "velkaro.exe";

// What the OS says of the drive letter the executable to install sits on.
struct SourceDrive {
    bool remote = false;   // GetDriveTypeW: DRIVE_REMOTE, a mapped network drive
    std::string dosDevice; // QueryDosDeviceW's target: "\??\C:\tools" for a subst letter
};

// The drive letter ("C:") of a path to copy from; nothing for a UNC path (\\server\share\...,
// \\?\UNC\...) or any other form.
std::optional<std::string> driveOfPath(std::string_view path);

// Nothing when the executable may be installed from there; else the one line refusing it. A
// network share, a mapped drive and a subst letter are refused: the prompt's view of them is the
// user's, not the system's.
std::optional<std::string> installSourceRefusal(std::string_view path, const std::optional<SourceDrive>& drive);

// --- The service's account and what it may do -------------------------------------------------

// The service's own SID, NT SERVICE\Velkaro: S-1-5-80 and the SHA-1 digest of the service name in
// upper case (UTF-16LE) as five little-endian numbers. Windows derives it so; Wine cannot look it up.
std::string serviceSidFromDigest(std::span<const std::uint8_t, 20> digest);

// The privileges the service keeps; every other one of its account's is removed from its token.
inline constexpr std::string_view requiredPrivileges[] = {"SeChangeNotifyPrivilege"};

// The one command an administrator runs to let other machines reach the service, for this
// service's program and port alone; nothing when it listens on loopback only.
std::optional<std::string> firewallCommand(std::string_view program, std::uint16_t port, bool loopbackOnly);

// --- The log folder -----------------------------------------------------------------------------
// %ProgramData%\Velkaro, where any user may create a folder before the install does.

enum class LogFolderStep { create, secure, moveAsideAndCreate };

// What is found at the folder's path: its owner's SID, and whether it is a plain folder (not a
// file, nor a junction or link whose rights would be those of wherever it leads).
struct FoundFolder {
    std::string ownerSid;
    bool plainFolder = true;
};

// Nothing found: it is created. A plain folder of SYSTEM or Administrators is kept and secured;
// anything else is moved aside, since its owner could change its rights again.
LogFolderStep logFolderStep(const std::optional<FoundFolder>& found);

// Whether an owner may be trusted with what the service writes: SYSTEM, the administrators and, for
// what lies inside the folder, the service's own SID. Any other (LocalService included, which every
// service of that account shares) could grant itself write access again and forge log lines.
bool trustedOwner(std::string_view ownerSid, std::optional<std::string_view> serviceSid = std::nullopt);

// One entry found inside a kept folder: its owner's SID (empty where it cannot be read), whether it
// is a folder, a reparse point (a link or junction) or a file with more than one name.
struct FoundEntry {
    std::string ownerSid;
    bool folder = false;
    bool reparsePoint = false;
    std::uint32_t links = 1;
};

// A plain file of a trusted owner stays; everything else goes to the folder that
// movedAsideName names before the folder's rights are set, since those reach every entry, and
// through a hard link, a link or a subfolder they would reach files elsewhere. The service
// itself makes no folder and no link there.
bool keepsLogEntry(const FoundEntry& entry, std::string_view serviceSid);

// Where a folder not to be trusted goes: "<folder>.untrusted-YYYYMMDD-hhmmss"; the entries not to
// be trusted of a kept folder go into a new folder of that name.
std::string movedAsideName(std::string_view folder, const std::tm& when);

// Owner Administrators; protected from inheritance; the system and administrators have it all,
// the service's own SID reads, writes and deletes, users read.
std::string logFolderSecurity(std::string_view serviceSid);

// Whether the log file is turned over (to velkaro.log.1) before `incoming` more bytes are written.
constexpr std::uint64_t logFileCap = 1024 * 1024;
bool turnOverLog(std::uint64_t size, std::size_t incoming);

// What the service runs: start brings the listener up and serves on threads of its own (its error
// is already logged); stop stops accepting and lets the replies under way finish within stopBound.
struct Hooks {
    std::function<std::expected<void, std::string>()> start;
    std::function<void()> stop;
};

// What --install-service was given: the options passed on, and where the service will listen.
struct Installation {
    std::vector<std::string> arguments;
    std::uint16_t port = 0;
    bool loopbackOnly = false;
};

// Each gives the process's exit status; their messages go to the console.
int install(const Installation& installation);
int uninstall();
// Runs under the service control dispatcher until stopped, the log going to
// %ProgramData%\Velkaro\velkaro.log.
int run(Hooks hooks);

} // namespace service
