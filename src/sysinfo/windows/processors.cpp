// Win32_Processor through WMI: one entry per package with NumberOfLogicalProcessors and
// MaxClockSpeed. Packages and their rated clock do not change while the machine runs, and every
// WMI query costs the provider host real CPU time, so the first non-empty answer is kept for the
// life of the process; start-up asks early, so that requests find it ready. Until an answer is
// kept, each caller waits at most 3 s for the one query in flight (starting it when none is), and
// a late query runs on to its end, its answer kept for the next caller. The fallback count comes
// from the process's affinity mask.
#include "processors.h"
#include "sysinfo/kept_answer.h"
#include "sysinfo/sysinfo.h"
#include "win32/errors.h"
#include "win32/handles.h"

#include <wbemidl.h>

#include <bit>
#include <chrono>

namespace sysinfo {
namespace {

using Descriptors = Result<std::vector<ProcessorDescriptor>>;
constexpr auto queryLimit = std::chrono::seconds(3);

// COM is set up for the thread that runs the query and torn down with it.
struct ComApartment {
    HRESULT status = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ~ComApartment() {
        if (SUCCEEDED(status)) CoUninitialize();
    }
};

std::string comError(std::string_view what, HRESULT status) {
    return win32::apiError(what, static_cast<DWORD>(status));
}

std::int64_t integerProperty(IWbemClassObject* object, const wchar_t* name) {
    VARIANT value;
    VariantInit(&value);
    std::int64_t result = 0;
    if (SUCCEEDED(object->Get(name, 0, &value, nullptr, nullptr))) {
        if (value.vt == VT_I4) result = value.lVal;
        else if (value.vt == VT_UI4) result = value.ulVal;
        else if (value.vt == VT_I2) result = value.iVal;
        else if (value.vt == VT_UI2) result = value.uiVal;
    }
    VariantClear(&value);
    return result;
}

Descriptors queryProcessors() {
    const ComApartment apartment;
    if (FAILED(apartment.status) && apartment.status != RPC_E_CHANGED_MODE)
        return std::unexpected(comError("CoInitializeEx", apartment.status));
    win32::ComPtr<IWbemLocator> locator;
    HRESULT status = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                      reinterpret_cast<void**>(locator.put()));
    if (FAILED(status)) return std::unexpected(comError("CoCreateInstance", status));
    win32::ComPtr<IWbemServices> services;
    BSTR space = SysAllocString(L"ROOT\\CIMV2");
    status = locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.put());
    SysFreeString(space);
    if (FAILED(status)) return std::unexpected(comError("ConnectServer", status));
    CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);

    win32::ComPtr<IEnumWbemClassObject> rows;
    BSTR language = SysAllocString(L"WQL");
    BSTR query = SysAllocString(L"SELECT NumberOfLogicalProcessors, MaxClockSpeed FROM Win32_Processor");
    status = services->ExecQuery(language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                 rows.put());
    SysFreeString(language);
    SysFreeString(query);
    if (FAILED(status)) return std::unexpected(comError("ExecQuery", status));

    std::vector<ProcessorDescriptor> descriptors;
    for (;;) {
        win32::ComPtr<IWbemClassObject> row;
        ULONG returned = 0;
        status = rows->Next(static_cast<LONG>(WBEM_INFINITE), 1, row.put(), &returned);
        if (FAILED(status)) return std::unexpected(comError("IEnumWbemClassObject::Next", status));
        if (returned == 0) break;
        descriptors.push_back({static_cast<std::int32_t>(integerProperty(row.get(), L"NumberOfLogicalProcessors")),
                               static_cast<double>(integerProperty(row.get(), L"MaxClockSpeed"))});
    }
    return descriptors;
}

// The process-wide answer: one query in flight at a time, the first good answer kept.
const KeptAnswer<std::vector<ProcessorDescriptor>>& processorFacts() {
    static const KeptAnswer<std::vector<ProcessorDescriptor>> facts(
        queryProcessors, [](const std::vector<ProcessorDescriptor>& packages) { return !packages.empty(); });
    return facts;
}

} // namespace

void askProcessorsEarly() {
    // Not awaited: whatever it answers is kept or asked again by the first request.
    (void)processorFacts().get(std::chrono::steady_clock::now(), {});
}

Result<std::vector<ProcessorDescriptor>> processorDescriptors(const System&) {
    // Verbatim: users and log scrapers match "context deadline exceeded" byte for byte.
    return processorFacts().get(std::chrono::steady_clock::now() + queryLimit, "context deadline exceeded");
}

std::int64_t availableProcessorCount() {
    DWORD_PTR processMask = 0, systemMask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) && processMask != 0)
        return std::popcount(static_cast<std::uint64_t>(processMask));
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
}

} // namespace sysinfo
