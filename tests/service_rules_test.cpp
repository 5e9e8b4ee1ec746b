// The Windows service's decisions, apart from the API: its command line, the status steps the
// service manager is told, the line a failed install or removal prints, where it may be installed
// from, its SID, its firewall line, its log folder and the log's turn-over.
#include "service/service.h"

#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <optional>

namespace {

using service::Event;
using service::State;

// Each case gives an executable path, the extra options, and the exact command line expected. The
// path is always wrapped in quotes and followed by --service, then the options in their given
// order. An option containing a blank gets quotes of its own, and quotes inside the path are
// escaped with a backslash.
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
    // Streaming the path after the expectation names the failing case, because the loop otherwise
    // reports every case at the same line.
    for (const auto& [path, arguments, line] : cases)
        EXPECT_EQ(service::commandLine(path, arguments), line) << path;
}

TEST(ServiceRules, StatusSteps) {
    // A default-constructed Status is the start state the service reports before anything happens.
    const service::Status starting;
    EXPECT_EQ(starting.state, State::startPending);
    EXPECT_FALSE(starting.acceptsStop); // no stop while the listener is not up yet

    // next returns a new Status built from the old one and the event, and leaves its argument
    // unchanged. That is why starting can be reused below as the origin of the failed path.
    const auto running = service::next(starting, Event::listening);
    EXPECT_EQ(running.state, State::running);
    EXPECT_TRUE(running.acceptsStop);
    EXPECT_EQ(running.serviceExitCode, 0u);

    // A listen failure from the start state goes straight to stopped and skips stopPending. It
    // carries exitListenFailed, so the service manager records why the service ended.
    const auto failed = service::next(starting, Event::listenFailed);
    EXPECT_EQ(failed.state, State::stopped);
    EXPECT_EQ(failed.serviceExitCode, service::exitListenFailed);

    const auto stopping = service::next(running, Event::stopAsked);
    EXPECT_EQ(stopping.state, State::stopPending);
    EXPECT_FALSE(stopping.acceptsStop);
    // A positive checkpoint shows the manager that the stop is making progress. The wait hint must
    // exceed stopBound, or the manager could judge the service hung while its own shutdown bound
    // has not yet run out.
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
    // Only state, exit code and acceptsStop are compared, so next may still change checkpoint or
    // waitHint on an ignored event.
    for (const auto& [status, event] : ignored) {
        const auto after = service::next(status, event);
        EXPECT_EQ(after.state, status.state);
        EXPECT_EQ(after.serviceExitCode, status.serviceExitCode);
        EXPECT_EQ(after.acceptsStop, status.acceptsStop);
    }
}

TEST(ServiceRules, FailuresSayWhatToDoInOneLine) {
    using service::Operation;
    // The codes are Win32 errors: 5 access denied, 1073 service exists, 1072 marked for deletion,
    // 1060 service does not exist, 87 invalid parameter. A code without a tailored line falls back
    // to the option name followed by the system text. So does 1073 on uninstall, whose tailored
    // line belongs to install only.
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

// turnOverLog(size, incoming) reports whether the current file must be closed before the write.
// With size cap-10, a write of 10 ends exactly at the cap and stays in the file, while 11 would
// end at cap+1 and turns over. A file of size 0 never turns over, however large the write, since a
// fresh file would gain nothing.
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

TEST(ServiceRules, InstallStepsUndoTheInstallUnlessTheSettingIsUnknown) {
    using service::StepOutcome;
    // A step that succeeded is done, a real failure undoes the whole install, and error 124 only
    // warns so installation can continue. The rule is that only a manager lacking the setting gets
    // a warning.
    const std::pair<std::uint32_t, StepOutcome> cases[] = {
        {0, StepOutcome::done},
        {5, StepOutcome::undone},   // access denied: a handle without SERVICE_START refused a restart action
        {87, StepOutcome::undone},  // invalid parameter
        {124, StepOutcome::warned}, // a service manager that knows no such setting (Wine)
    };
    for (const auto& [error, outcome] : cases) EXPECT_EQ(service::judgeInstallStep(error), outcome) << error;
    // The message names the step, quotes the system text in parentheses, and states that the
    // install was rolled back, all on one line.
    EXPECT_EQ(service::installStepFailed("restart on failure", "Access is denied."),
              "velkaro: --install-service: the service's restart on failure could not be set (Access is denied.); "
              "nothing was installed");
}

TEST(ServiceRules, InstallsOnlyFromWhereTheSystemSeesTheExecutable) {
    using service::SourceDrive;
    const std::string local = R"(C:\Users\ann\Downloads\velkaro\velkaro.exe)";
    const SourceDrive fixed{false, R"(\Device\HarddiskVolume3)"};
    const std::tuple<std::string, std::optional<SourceDrive>, std::optional<std::string>> cases[] = {
        {local, fixed, std::nullopt},
        {R"(\\?\C:\very\long\velkaro.exe)", fixed, std::nullopt},
        {R"(d:\tools\velkaro.exe)", SourceDrive{false, R"(\Device\HarddiskVolume5)"}, std::nullopt},
        {R"(\\fileserver\tools\velkaro.exe)", std::nullopt, "a network share"},
        {R"(\\?\UNC\fileserver\tools\velkaro.exe)", std::nullopt, "a network share"},
        {R"(\\.\C:\velkaro.exe)", std::nullopt, "a network share"},
        {R"(Z:\velkaro.exe)", SourceDrive{true, R"(\Device\LanmanRedirector\;Z:0000000000012345\srv\share)"},
         "the mapped network drive Z:"},
        {R"(S:\velkaro.exe)", SourceDrive{false, R"(\??\C:\Users\ann\tools)"}, "the subst drive S:"},
    };
    for (const auto& [path, drive, where] : cases) {
        const auto refusal = service::installSourceRefusal(path, drive);
        if (!where) {
            EXPECT_FALSE(refusal) << path << ": " << refusal.value_or("");
            continue;
        }
        // ASSERT stops this test here so the dereference below never runs on nullopt.
        ASSERT_TRUE(refusal) << path;
        EXPECT_EQ(*refusal, "velkaro: --install-service: " + path + " is on " + *where +
                                ", which the service cannot see; copy velkaro.exe to a local drive and install "
                                "from there");
        // The refusal must contain no newline, so it prints as one line.
        EXPECT_EQ(refusal->find('\n'), std::string::npos);
    }
    EXPECT_EQ(service::driveOfPath(R"(\\?\d:\x.exe)"), "D:");
    EXPECT_EQ(service::driveOfPath("C:velkaro.exe"), std::nullopt); // relative to C:'s folder: not a full path
}

TEST(ServiceRules, ServiceSidFromTheNamesDigest) {
    // SHA-1 of "TRUSTEDINSTALLER" in UTF-16LE, and the SID Windows gives NT SERVICE\TrustedInstaller.
    const std::array<std::uint8_t, 20> trustedInstaller{0xb5, 0x89, 0xfb, 0x38, 0x19, 0x84, 0xc2, 0xcb, 0x5c, 0x6c,
                                                        0x23, 0x6d, 0x57, 0x00, 0x77, 0x6e, 0xc0, 0x02, 0x64, 0x87};
    // The result is S-1-5-80 followed by five decimal numbers, one for each four bytes of the
    // 20-byte digest.
    EXPECT_EQ(service::serviceSidFromDigest(trustedInstaller),
              "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");
}

TEST(ServiceRules, FirewallLineForThisServiceAlone) {
    // The rule admits inbound TCP on the given port only, for the quoted program path and for this
    // service alone.
    EXPECT_EQ(service::firewallCommand(R"(C:\Program Files\Velkaro\velkaro.exe)", 8888, false),
              R"(netsh advfirewall firewall add rule name="Velkaro" dir=in action=allow protocol=TCP localport=8888 )"
              R"(program="C:\Program Files\Velkaro\velkaro.exe" service=Velkaro)");
    // Only the port and path vary between calls. The trailing space in the search keeps a longer
    // number such as 91000 from matching.
    EXPECT_NE(service::firewallCommand("velkaro.exe", 9100, false)->find("localport=9100 "), std::string::npos);
    // With the loopback flag set, no rule is produced at all.
    EXPECT_EQ(service::firewallCommand("velkaro.exe", 8888, true), std::nullopt); // loopback: nobody else connects
}

TEST(ServiceRules, LogFolderAndItsFilesAreKeptOnlyWhenTrustedOwnersOwnThem) {
    using service::FoundFolder;
    using service::LogFolderStep;
    // A folder is kept and secured only when it is a real folder owned exactly by LocalSystem
    // (S-1-5-18) or Administrators (S-1-5-32-544). S-1-5-32-5440 shows that a matching prefix is
    // not enough. Anything else is moved aside and a new folder created, and nullopt means nothing
    // exists yet.
    const std::pair<std::optional<FoundFolder>, LogFolderStep> cases[] = {
        {std::nullopt, LogFolderStep::create},
        {FoundFolder{"S-1-5-18", true}, LogFolderStep::secure},
        {FoundFolder{"S-1-5-32-544", true}, LogFolderStep::secure},
        {FoundFolder{"S-1-5-21-1004336348-1177238915-682003330-1001", true}, LogFolderStep::moveAsideAndCreate},
        {FoundFolder{"S-1-5-19", true}, LogFolderStep::moveAsideAndCreate}, // LocalService: any service of it
        {FoundFolder{"S-1-5-32-545", true}, LogFolderStep::moveAsideAndCreate},
        {FoundFolder{"S-1-5-32-5440", true}, LogFolderStep::moveAsideAndCreate},
        // A junction or a file, whoever owns it: its rights are not the folder's.
        {FoundFolder{"S-1-5-32-544", false}, LogFolderStep::moveAsideAndCreate},
        {FoundFolder{"", false}, LogFolderStep::moveAsideAndCreate},
    };
    for (const auto& [found, step] : cases)
        EXPECT_EQ(service::logFolderStep(found), step) << (found ? found->ownerSid : "none");

    // The files inside a folder kept: a user's file keeps its owner, who could take write access again.
    constexpr std::string_view serviceSid = "S-1-5-80-3931837656-2754583322-599014941-4148022990-2259268993";
    using service::FoundEntry;
    // FoundEntry's positional fields are the owner SID, two flags and a link count. The kept cases
    // show that an entry given only an owner defaults to a plain file with one link. An entry is
    // kept only when it is such a plain file owned by LocalSystem, Administrators, or exactly the
    // service SID passed in. A second link, either flag set, or any other owner drops it.
    const struct {
        const char* what;
        FoundEntry entry;
        bool kept;
    } entries[] = {
        {"the system's", {"S-1-5-18"}, true},
        {"the administrators'", {"S-1-5-32-544"}, true},
        {"the service's own log", {std::string(serviceSid)}, true},
        {"a user's", {"S-1-5-21-1004336348-1177238915-682003330-1001"}, false},
        {"LocalService's: any service of that account", {"S-1-5-19"}, false},
        {"the users group's", {"S-1-5-32-545"}, false},
        {"another service's", {"S-1-5-80-1-2-3-4-5"}, false},
        {"an owner that could not be read", {""}, false},
        {"a hard link to a file elsewhere, the system's", {"S-1-5-18", false, false, 2}, false},
        {"a symbolic link, the administrators'", {"S-1-5-32-544", false, true, 1}, false},
        {"a subfolder, the system's", {"S-1-5-18", true, false, 1}, false},
    };
    for (const auto& [what, entry, kept] : entries) EXPECT_EQ(service::keepsLogEntry(entry, serviceSid), kept) << what;
    // Two equal empty strings must not count as a match, so an unread owner never passes as the
    // service's.
    EXPECT_FALSE(service::trustedOwner("", "")) << "an unread owner is never the service's";

    std::tm when{};
    // tm_year counts from 1900 and tm_mon from zero, so month index 2 becomes 03. Every field is
    // zero-padded to two digits, giving the -YYYYMMDD-HHMMSS suffix after .untrusted.
    when.tm_year = 2025 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 7;
    when.tm_hour = 9;
    when.tm_min = 5;
    when.tm_sec = 3;
    EXPECT_EQ(service::movedAsideName(R"(C:\ProgramData\Velkaro)", when),
              R"(C:\ProgramData\Velkaro.untrusted-20250307-090503)");
    // The SDDL makes Administrators the owner and marks the access list protected, so entries from
    // the parent folder are not inherited. Every entry applies to files and subfolders below.
    // SYSTEM and Administrators get full access, while the given service SID and the built-in
    // users each get their own narrower mask.
    const auto sddl = service::logFolderSecurity("S-1-5-80-1-2-3-4-5");
    EXPECT_EQ(sddl, "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;S-1-5-80-1-2-3-4-5)"
                    "(A;OICI;0x1200a9;;;BU)");
    // No entry may name the LocalService account, which every service running as it shares.
    EXPECT_EQ(sddl.find(";LS)"), std::string::npos); // no longer every LocalService
}

} // namespace
