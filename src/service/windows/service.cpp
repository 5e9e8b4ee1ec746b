// Running under the service control manager's dispatcher: the status it is told, its stop, and
// the log file the service writes to. Installing and removing are in install.cpp.
#include "service/service.h"

#include "console/console.h"
#include "log_file.h"
#include "win32/errors.h"
#include "win32/text.h"

#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

namespace service {
namespace {

// What the dispatcher's callbacks reach. The service main is called without a context of ours, so
// this one pointer is set once, before the dispatcher starts, and only read afterwards.
struct Running {
    Hooks hooks;
    // Opened by the service's own thread once the manager has connected; it lives until the process
    // ends, since other threads may log until then.
    std::optional<LogFile> log;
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

// How often the service's own thread looks whether the log file is due to turn over.
constexpr DWORD logLookMilliseconds = 60'000;

void WINAPI serviceMain(DWORD, LPWSTR*) {
    auto& service = *running;
    service.handle = RegisterServiceCtrlHandlerExW(win32::widen(name).c_str(), control, &service);
    if (service.handle == nullptr) return;
    {
        const std::lock_guard lock(service.reporting);
        SERVICE_STATUS native{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, NO_ERROR, 0, 0, 10000};
        SetServiceStatus(service.handle, &native);
    }
    // Without the file the log lines are lost, and the service still runs.
    if (auto log = LogFile::open()) service.log = std::move(*log);
    const auto flushLog = [&] {
        if (service.log) service.log->flush();
    };
    if (!service.hooks.start()) {
        flushLog();
        report(service, Event::listenFailed);
        return;
    }
    report(service, Event::listening);
    while (WaitForSingleObject(service.stopAsked.get(), logLookMilliseconds) == WAIT_TIMEOUT)
        if (service.log) service.log->turnOverIfFull();
    service.hooks.stop();
    flushLog();
    report(service, Event::servingEnded);
}

} // namespace

int run(Hooks hooks) {
    Running service;
    service.hooks = std::move(hooks);
    running = &service;
    auto serviceName = win32::widen(name);
    const SERVICE_TABLE_ENTRYW table[] = {{serviceName.data(), serviceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        const DWORD code = GetLastError();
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
