// "cmd /c start ADDRESS": the command interpreter hands the address to the default browser.
// Its standard streams are the null device so it prints nothing on our console; it is never waited for.
#include "browser/browser.h"
#include "command_line/windows_quoting.h"
#include "launch.h"
#include "win32/errors.h"
#include "win32/handles.h"
#include "win32/text.h"

#include <vector>

namespace browser {
namespace {

// The attribute list of a process start, deleted when done.
class AttributeList {
public:
    explicit AttributeList(DWORD count) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (InitializeProcThreadAttributeList(list, count, 0, &size)) list_ = list;
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    ~AttributeList() {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

} // namespace

// Verbatim: users and log scrapers match this text byte for byte.
std::string_view announcement() { return "🪟 检测到Windows系统，使用默认浏览器打开..."; }

std::optional<std::wstring> systemFolder() {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return std::nullopt;
    return std::wstring(folder, length);
}

std::optional<std::wstring> commandInterpreter(const std::optional<std::wstring>& folder) {
    // A safety mend: the search path looks in the executable's folder and the current one before
    // System32, so a cmd.exe planted beside velkaro.exe in Downloads would be run.
    if (folder) return *folder + L"\\cmd.exe";
    wchar_t program[MAX_PATH];
    const DWORD length = SearchPathW(nullptr, L"cmd", L".exe", MAX_PATH, program, nullptr);
    if (length == 0 || length >= MAX_PATH) return std::nullopt;
    return std::wstring(program, length);
}

std::expected<DWORD, std::string> startDetached(const std::wstring& program, std::wstring commandLine) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const win32::Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!nul) return std::unexpected(win32::errorText(GetLastError()));

    // Inheritance is switched on for the null device alone: every other inheritable handle, the
    // listening socket above all, would otherwise live on in the launcher and whatever it starts,
    // keeping the port taken after this process ends. The list names each handle once, as the
    // OS requires, though it serves three streams.
    HANDLE inherited[] = {nul.get()};
    const AttributeList attributes(1);
    if (attributes.get() == nullptr ||
        !UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr))
        return std::unexpected(win32::errorText(GetLastError()));

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = startup.StartupInfo.hStdOutput = startup.StartupInfo.hStdError = nul.get();
    startup.lpAttributeList = attributes.get();

    PROCESS_INFORMATION child{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                        &child))
        return std::unexpected(win32::errorText(GetLastError()));
    const win32::Handle thread(child.hThread), process(child.hProcess);
    return child.dwProcessId;
}

std::expected<void, std::string> startThrough(const std::optional<std::wstring>& interpreter,
                                              const std::string& address) {
    if (!interpreter) return std::unexpected("exec: \"cmd\": executable file not found in %PATH%");
    const auto started = startDetached(*interpreter, win32::widen(command_line::joined({"cmd", "/c", "start", address})));
    if (!started) return std::unexpected("exec: \"cmd\": " + started.error());
    return {};
}

std::expected<void, std::string> startBrowser(const std::string& address) {
    return startThrough(commandInterpreter(systemFolder()), address);
}

} // namespace browser
