// GetSystemPowerStatus and the "Thermal Zone Information" performance counters through PDH, neither
// of which needs administrator rights. Windows lets no program ask the monitor chips without a
// driver of its own, so that part is absent. The zones come from one PDH query kept between
// readings (opening one loads the counter providers each time), with "High Precision Temperature"
// (tenths of a kelvin) where Windows has it, else "Temperature" (kelvin); where the counter set does
// not exist it is asked again once a minute. What the answers mean (which zones are kept, what the
// power status bytes say) is the rules' decision (sensor_rules.h).
#include "sysinfo/sensors.h"
#include "sensor_rules.h"
#include "win32/errors.h"
#include "win32/handles.h"
#include "win32/text.h"

#include <windows.h>

#include <pdh.h>
#include <pdhmsg.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sysinfo {

using PdhQuery = win32::Owned<PDH_HQUERY, &PdhCloseQuery>;

struct ThermalZoneWatch {
    std::mutex lock;
    PdhQuery query;
    PDH_HCOUNTER counter = nullptr;
    bool highPrecision = false;
    std::optional<std::chrono::steady_clock::time_point> missingSince; // the counter set, when last looked for
    std::map<std::wstring, ZoneHistory> histories;                     // of the zones that answered last time
};

std::shared_ptr<ThermalZoneWatch> watchThermalZones() { return std::make_shared<ThermalZoneWatch>(); }

namespace {

std::string pdhError(const char* api, PDH_STATUS status) {
    char text[64];
    std::snprintf(text, sizeof text, ": PDH status 0x%08lX", static_cast<unsigned long>(status));
    return api + std::string(text);
}

bool counterSetMissing(PDH_STATUS status) {
    return static_cast<DWORD>(status) == PDH_CSTATUS_NO_OBJECT || static_cast<DWORD>(status) == PDH_CSTATUS_NO_COUNTER;
}

// Opens the query with the finest counter this Windows has; nothing where the counter set does not
// exist (it is then absent, not failed).
std::optional<Result<void>> openQuery(ThermalZoneWatch& watch) {
    PDH_HQUERY opened = nullptr;
    if (const auto status = PdhOpenQueryW(nullptr, 0, &opened); status != ERROR_SUCCESS)
        return std::unexpected(pdhError("PdhOpenQueryW", status));
    PdhQuery query(opened);
    PDH_STATUS status = ERROR_SUCCESS;
    for (const bool fine : {true, false}) {
        const wchar_t* path = fine ? L"\\Thermal Zone Information(*)\\High Precision Temperature"
                                   : L"\\Thermal Zone Information(*)\\Temperature";
        status = PdhAddEnglishCounterW(query.get(), path, 0, &watch.counter);
        if (status == ERROR_SUCCESS) {
            watch.highPrecision = fine;
            watch.query = std::move(query);
            return Result<void>();
        }
    }
    if (counterSetMissing(status)) return std::nullopt;
    return std::unexpected(pdhError("PdhAddEnglishCounterW", status));
}

struct CounterValue {
    std::wstring instance;
    std::uint32_t status = 0;
    double value = 0;
};

Result<std::vector<CounterValue>> collect(const ThermalZoneWatch& watch) {
    if (const auto status = PdhCollectQueryData(watch.query.get()); status != ERROR_SUCCESS)
        return std::unexpected(pdhError("PdhCollectQueryData", status));
    constexpr DWORD format = PDH_FMT_DOUBLE | PDH_FMT_NOCAP100;
    DWORD bytes = 0, count = 0;
    std::vector<std::uint64_t> buffer; // aligned as the items need
    PDH_STATUS status = PdhGetFormattedCounterArrayW(watch.counter, format, &bytes, &count, nullptr);
    for (int attempt = 0; attempt < 3 && static_cast<DWORD>(status) == PDH_MORE_DATA; ++attempt) {
        buffer.assign(bytes / sizeof(std::uint64_t) + 1, 0);
        status = PdhGetFormattedCounterArrayW(watch.counter, format, &bytes, &count,
                                              reinterpret_cast<PDH_FMT_COUNTERVALUE_ITEM_W*>(buffer.data()));
    }
    if (static_cast<DWORD>(status) == PDH_CSTATUS_NO_INSTANCE || (status == ERROR_SUCCESS && count == 0)) return {};
    if (status != ERROR_SUCCESS) return std::unexpected(pdhError("PdhGetFormattedCounterArrayW", status));
    const auto* items = reinterpret_cast<const PDH_FMT_COUNTERVALUE_ITEM_W*>(buffer.data());
    std::vector<CounterValue> values;
    for (DWORD i = 0; i < count; ++i)
        values.push_back({items[i].szName != nullptr ? items[i].szName : L"",
                          static_cast<std::uint32_t>(items[i].FmtValue.CStatus), items[i].FmtValue.doubleValue});
    return values;
}

std::optional<Result<ThermalZones>> readThermalZones(ThermalZoneWatch& watch) {
    const std::scoped_lock held(watch.lock);
    const auto now = std::chrono::steady_clock::now();
    if (!watch.query) {
        if (watch.missingSince && now - *watch.missingSince < std::chrono::minutes(1)) return std::nullopt;
        const auto opened = openQuery(watch);
        if (!opened) {
            watch.missingSince = now;
            return std::nullopt;
        }
        if (!*opened) return std::unexpected(opened->error());
    }
    const auto values = collect(watch);
    if (!values) {
        watch.query = PdhQuery(); // opened afresh next time
        watch.histories.clear();
        return std::unexpected(values.error());
    }
    ThermalZones zones;
    std::map<std::wstring, ZoneHistory> answering;
    for (const auto& [instance, status, value] : *values) {
        const auto celsius = zoneCelsiusFromCounter(status, value, watch.highPrecision);
        if (!celsius || instance.empty()) continue; // not answering: its history is forgotten
        auto history = watch.histories.extract(instance);
        auto& kept = answering[instance];
        if (history) kept = std::move(history.mapped());
        kept.remember(now, *celsius);
        const auto verdict = kept.verdict(now);
        if (verdict == ZoneVerdict::watching) ++zones.watching;
        if (verdict == ZoneVerdict::shown)
            zones.zones.push_back({win32::narrow(instance), win32::narrow(instance), "acpitz", *celsius, false});
    }
    watch.histories = std::move(answering);
    return zones;
}

Result<std::vector<PowerSupply>> readPowerSupplies() {
    SYSTEM_POWER_STATUS status{};
    if (!GetSystemPowerStatus(&status)) return std::unexpected(win32::apiError("GetSystemPowerStatus", GetLastError()));
    return suppliesFromPowerStatus(
        {status.ACLineStatus, status.BatteryFlag, status.BatteryLifePercent, status.BatteryLifeTime});
}

} // namespace

SensorReading readSensors(const System& system) {
    SensorReading reading;
    reading.taken = std::chrono::steady_clock::now();
    const auto start = std::chrono::steady_clock::now();
    if (auto zones = readThermalZones(*system.thermalZones)) reading.thermalZones.value.emplace(std::move(*zones));
    reading.thermalZones.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    reading.powerSupplies = timed([] { return readPowerSupplies(); });
    if (const auto& zones = reading.thermalZones.value; zones && *zones)
        reading.packageCelsius = hottestPackageCelsius({}, (*zones)->zones);
    return reading;
}

} // namespace sysinfo
