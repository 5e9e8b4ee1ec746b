// Registering the service and removing it, with the service control manager's API.
#include "service/service.h"

#include "console/console.h"
#include "installed_program.h"
#include "log_folder.h"
#include "win32/errors.h"
#include "win32/handles.h"
#include "win32/text.h"

#include <windows.h>

#include <string>
#include <vector>

namespace service {
namespace {

using ServiceHandle = win32::Owned<SC_HANDLE, &CloseServiceHandle>;

int fail(Operation operation, DWORD code) {
    console::writeStderr(failureText(operation, code, win32::errorText(code)) + "\n");
    return 1;
}

int failWith(const std::string& line) {
    console::writeStderr(line + "\n");
    return 1;
}

// Each setting the service needs, or the line saying why the install is undone.
using Step = std::expected<void, std::string>;

Step configure(SC_HANDLE service, DWORD level, void* information, std::string_view what) {
    if (ChangeServiceConfig2W(service, level, information)) return {};
    const DWORD error = GetLastError();
    switch (judgeInstallStep(error)) {
    case StepOutcome::done: return {};
    case StepOutcome::warned:
        console::writeStderr(unsupportedStepText(what) + "\n");
        return {};
    case StepOutcome::undone: break;
    }
    return std::unexpected(installStepFailed(what, win32::errorText(error)));
}

Step restartOnFailure(SC_HANDLE service) {
    // Restarted after 5 s, again after 5 s, then after a minute; the count starts afresh each day.
    // A restart action needs SERVICE_START on the handle.
    SC_ACTION actions[] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 60000}};
    SERVICE_FAILURE_ACTIONSW failure{};
    failure.dwResetPeriod = 24 * 60 * 60;
    failure.cActions = static_cast<DWORD>(std::size(actions));
    failure.lpsaActions = actions;
    if (auto set = configure(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure, "restart on failure"); !set) return set;
    // A stop with our own exit code (the port taken at boot) counts as a failure too, not only a crash.
    SERVICE_FAILURE_ACTIONS_FLAG onErrors{TRUE};
    return configure(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onErrors, "restart after a failed start");
}

Step limitPrivileges(SC_HANDLE service) {
    // Its own SID in its token, which the log folder's rights name instead of every LocalService.
    SERVICE_SID_INFO sidType{SERVICE_SID_TYPE_UNRESTRICTED};
    if (auto set = configure(service, SERVICE_CONFIG_SERVICE_SID_INFO, &sidType, "own SID"); !set) return set;
    std::wstring list; // each name ended by a NUL, the list by one more
    for (const auto privilege : requiredPrivileges) list += win32::widen(privilege) + L'\0';
    list += L'\0';
    SERVICE_REQUIRED_PRIVILEGES_INFOW privileges{list.data()};
    return configure(service, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, &privileges, "privileges");
}

Step prepareLogs() {
    if (auto prepared = prepareLogFolder(); !prepared) return std::unexpected(installStepFailed("log folder", prepared.error()));
    return {};
}

} // namespace

int install(const Installation& installation) {
    const auto source = executablePath();
    if (!source) return fail(Operation::install, source.error());
    if (const auto refusal = refuseSource(*source)) return failWith(*refusal);
    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!manager) return fail(Operation::install, GetLastError());
    // Asked before the copy, which would otherwise replace the executable an installed service runs.
    if (const ServiceHandle existing(OpenServiceW(manager.get(), win32::widen(name).c_str(), SERVICE_QUERY_STATUS));
        existing)
        return fail(Operation::install, ERROR_SERVICE_EXISTS);

    const auto program = installedProgramPath();
    if (!program) return failWith("velkaro: --install-service: " + program.error());
    const auto copied = copyProgram(*source, *program);
    if (!copied)
        return failWith("velkaro: --install-service: velkaro.exe could not be copied to " + win32::narrow(*program) +
                        ": " + copied.error());
    const auto undoCopy = [&] {
        if (*copied) (void)removeProgram(*program);
    };

    const auto line = commandLine(win32::narrow(*program), installation.arguments);
    const ServiceHandle created(CreateServiceW(
        manager.get(), win32::widen(name).c_str(), win32::widen(displayName).c_str(),
        SERVICE_CHANGE_CONFIG | SERVICE_QUERY_CONFIG | SERVICE_START | DELETE, SERVICE_WIN32_OWN_PROCESS,
        SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, win32::widen(line).c_str(), nullptr, nullptr, nullptr,
        L"NT AUTHORITY\\LocalService", L""));
    if (!created) {
        const DWORD code = GetLastError();
        undoCopy();
        return fail(Operation::install, code);
    }

    // The service works without its description: a user is told, not failed.
    auto text = win32::widen(description);
    SERVICE_DESCRIPTIONW describe{text.data()};
    if (!ChangeServiceConfig2W(created.get(), SERVICE_CONFIG_DESCRIPTION, &describe))
        console::writeStderr("velkaro: the service is installed, but its description could not be set: " +
                             win32::errorText(GetLastError()) + "\n");
    // Without these it is not the service it claims to be: the install is undone.
    Step needed = restartOnFailure(created.get());
    if (needed) needed = limitPrivileges(created.get());
    if (needed) needed = prepareLogs();
    if (!needed) {
        DeleteService(created.get());
        undoCopy();
        return failWith(needed.error());
    }

    std::string told = "Installed the service " + std::string(name) + " (" + std::string(displayName) +
                       "), automatic start, as LocalService, running its own copy of velkaro.exe:\n  " + line +
                       "\nStart it now with: sc start " + std::string(name) + "\n";
    if (const auto firewall = firewallCommand(win32::narrow(*program), installation.port, installation.loopbackOnly))
        told += "Windows Firewall blocks other machines until an administrator allows them, for this service "
                "alone, with:\n  " + *firewall + "\n";
    console::writeStdout(told);
    return 0;
}

int uninstall() {
    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return fail(Operation::uninstall, GetLastError());
    const ServiceHandle service(
        OpenServiceW(manager.get(), win32::widen(name).c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (!service) return fail(Operation::uninstall, GetLastError());
    SERVICE_STATUS status{};
    if (ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
        // It reports STOPPED within the stop bound and its wait hint; never wait without end.
        for (int i = 0; i < 150 && status.dwCurrentState != SERVICE_STOPPED; ++i) {
            Sleep(100);
            if (!QueryServiceStatus(service.get(), &status)) break;
        }
    }
    if (!DeleteService(service.get())) return fail(Operation::uninstall, GetLastError());
    std::string told = "Removed the service " + std::string(name) + ".\n";
    if (const auto program = installedProgramPath()) told += removeProgram(*program);
    console::writeStdout(told);
    return 0;
}

} // namespace service
