// The service control manager's side: registering the service, removing it, and running under its
// dispatcher.
#include "service/service.h"

#include "console/console.h"
#include "console/log.h"
#include "log_file.h"
#include "win32/errors.h"
#include "win32/text.h"

#include <windows.h>

#include <sddl.h>

#include <mutex>
#include <utility>

namespace service {
namespace {

// A service handle closed by CloseServiceHandle.
class ServiceHandle {
public:
    explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    ~ServiceHandle() {
        if (handle_ != nullptr) CloseServiceHandle(handle_);
    }
    SC_HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    SC_HANDLE handle_;
};

int fail(Operation operation, DWORD code) {
    console::writeStderr(failureText(operation, code, win32::errorText(code)) + "\n");
    return 1;
}

std::wstring wide(std::string_view text) { return win32::widen(text); }

std::expected<std::string, DWORD> executablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return std::unexpected(GetLastError());
        if (length < path.size()) {
            path.resize(length);
            return win32::narrow(path);
        }
        path.resize(path.size() * 2);
    }
}

// The log folder, writable by the service's account (LocalService) and readable by every user; the
// system and administrators have it all.
void prepareLogFolder() {
    const auto folder = logFolder();
    if (!folder) return;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;LS)(A;OICI;0x1200a9;;;BU)", SDDL_REVISION_1,
            &descriptor, nullptr))
        return;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    if (!CreateDirectoryW(folder->c_str(), &attributes) && GetLastError() == ERROR_ALREADY_EXISTS)
        SetFileSecurityW(folder->c_str(), DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
}

// --- Running under the dispatcher -----------------------------------------------------------------

// What the dispatcher's callbacks reach. The service main is called without a context of ours, so
// this one pointer is set once, before the dispatcher starts, and only read afterwards.
struct Running {
    Hooks hooks;
    LogFile* log = nullptr;
    SERVICE_STATUS_HANDLE handle = nullptr;
    std::mutex reporting; // the control handler and the service's own thread both report
    Status status;
    win32::Handle stopAsked{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};
Running* running = nullptr;

void report(Running& service, Event event) {
    const std::lock_guard lock(service.reporting);
    service.status = next(service.status, event);
    const auto& status = service.status;
    SERVICE_STATUS native{};
    native.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    switch (status.state) {
    case State::startPending:
        native.dwCurrentState = SERVICE_START_PENDING;
        break;
    case State::running:
        native.dwCurrentState = SERVICE_RUNNING;
        break;
    case State::stopPending:
        native.dwCurrentState = SERVICE_STOP_PENDING;
        break;
    case State::stopped:
        native.dwCurrentState = SERVICE_STOPPED;
        break;
    }
    native.dwControlsAccepted = status.acceptsStop ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    native.dwWin32ExitCode = status.serviceExitCode != 0 ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
    native.dwServiceSpecificExitCode = status.serviceExitCode;
    native.dwCheckPoint = status.checkpoint;
    native.dwWaitHint = static_cast<DWORD>(status.waitHint.count());
    SetServiceStatus(service.handle, &native);
}

DWORD WINAPI control(DWORD code, DWORD, void*, void* context) {
    auto& service = *static_cast<Running*>(context);
    switch (code) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        report(service, Event::stopAsked);
        SetEvent(service.stopAsked.get());
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
    auto& service = *running;
    service.handle = RegisterServiceCtrlHandlerExW(wide(name).c_str(), control, &service);
    if (service.handle == nullptr) return;
    {
        const std::lock_guard lock(service.reporting);
        SERVICE_STATUS native{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, NO_ERROR, 0, 0, 10000};
        SetServiceStatus(service.handle, &native);
    }
    if (!service.hooks.start()) {
        if (service.log != nullptr) service.log->flush();
        report(service, Event::listenFailed);
        return;
    }
    report(service, Event::listening);
    WaitForSingleObject(service.stopAsked.get(), INFINITE);
    service.hooks.stop();
    if (service.log != nullptr) service.log->flush();
    report(service, Event::servingEnded);
}

} // namespace

int install(std::span<const std::string> arguments) {
    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!manager) return fail(Operation::install, GetLastError());
    const auto executable = executablePath();
    if (!executable) return fail(Operation::install, executable.error());
    const auto line = commandLine(*executable, arguments);
    const ServiceHandle created(CreateServiceW(manager.get(), wide(name).c_str(), wide(displayName).c_str(),
                                               SERVICE_CHANGE_CONFIG | SERVICE_QUERY_CONFIG, SERVICE_WIN32_OWN_PROCESS,
                                               SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, wide(line).c_str(), nullptr,
                                               nullptr, nullptr, L"NT AUTHORITY\\LocalService", L""));
    if (!created) return fail(Operation::install, GetLastError());

    // The service works without these; a user is told, not failed.
    const auto warnIf = [](BOOL changed, std::string_view what) {
        if (!changed)
            console::writeStderr("velkaro: the service is installed, but its " + std::string(what) +
                                 " could not be set: " + win32::errorText(GetLastError()) + "\n");
    };
    auto text = wide(description);
    SERVICE_DESCRIPTIONW describe{text.data()};
    warnIf(ChangeServiceConfig2W(created.get(), SERVICE_CONFIG_DESCRIPTION, &describe), "description");
    // Restarted after 5 s, again after 5 s, then after a minute; the count starts afresh each day.
    SC_ACTION actions[] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 60000}};
    SERVICE_FAILURE_ACTIONSW failure{};
    failure.dwResetPeriod = 24 * 60 * 60;
    failure.cActions = static_cast<DWORD>(std::size(actions));
    failure.lpsaActions = actions;
    warnIf(ChangeServiceConfig2W(created.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure), "restart on failure");
    // A stop with our own exit code (the port taken at boot) counts as a failure too, not only a crash.
    SERVICE_FAILURE_ACTIONS_FLAG onErrors{TRUE};
    warnIf(ChangeServiceConfig2W(created.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onErrors),
           "restart after a failed start");
    prepareLogFolder();

    console::writeStdout("Installed the service " + std::string(name) + " (" + std::string(displayName) +
                         "), automatic start, as LocalService:\n  " + line + "\nStart it now with: sc start " +
                         std::string(name) + "\n");
    return 0;
}

int uninstall() {
    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return fail(Operation::uninstall, GetLastError());
    const ServiceHandle service(
        OpenServiceW(manager.get(), wide(name).c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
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
    console::writeStdout("Removed the service " + std::string(name) + ".\n");
    return 0;
}

int run(Hooks hooks) {
    // Where the log lines go from now on; without the file they are lost, and the service still runs.
    auto log = LogFile::open();
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    Running service;
    service.hooks = std::move(hooks);
    service.log = log ? log->get() : nullptr;
    running = &service;
    auto serviceName = wide(name);
    const SERVICE_TABLE_ENTRYW table[] = {{serviceName.data(), serviceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        const DWORD code = GetLastError();
        SetStdHandle(STD_ERROR_HANDLE, console);
        if (code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
            console::writeStderr("velkaro: --service is the service's own command line, for the service manager; "
                                 "install it with --install-service\n");
        } else {
            console::writeStderr("velkaro: " + win32::apiError("StartServiceCtrlDispatcherW", code) + "\n");
        }
        return 1;
    }
    // The service has reported STOPPED: the server's threads may still run, so end here at once.
    std::_Exit(service.status.serviceExitCode == 0 ? 0 : 1);
}

} // namespace service
