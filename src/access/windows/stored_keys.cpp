// The process-wide list of the keys this process stored (docs/architecture.md, shared state): a
// TLS context lists its key while it holds it, and the stop paths delete what is listed.
#include "access/stored_keys.h"

#include "key_registration.h"
#include "win32/handles.h"

#include <map>
#include <mutex>
#include <utility>

namespace access_control {
namespace {

static_assert(consoleEvents::ctrlC == CTRL_C_EVENT && consoleEvents::ctrlBreak == CTRL_BREAK_EVENT &&
              consoleEvents::close == CTRL_CLOSE_EVENT && consoleEvents::logoff == CTRL_LOGOFF_EVENT &&
              consoleEvents::shutdown == CTRL_SHUTDOWN_EVENT);

struct Listed {
    std::mutex lock;
    std::map<std::wstring, KeyForm> keys;
};

Listed& listed() {
    static Listed keys; // never destroyed before the last stop path runs: the process never unwinds
    return keys;
}

void deleteKey(const std::wstring& name, KeyForm form) {
    if (form == KeyForm::cryptoApi) {
        win32::deleteKeyContainer(name, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES);
        return;
    }
    NCRYPT_PROV_HANDLE opened = 0;
    if (NCryptOpenStorageProvider(&opened, MS_KEY_STORAGE_PROVIDER, 0) != ERROR_SUCCESS) return;
    const win32::NcryptObject provider(opened);
    NCRYPT_KEY_HANDLE key = 0;
    if (NCryptOpenKey(provider.get(), &key, name.c_str(), 0, NCRYPT_SILENT_FLAG) == ERROR_SUCCESS)
        win32::deleteNcryptKey(key);
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (consoleEventEndsProcess(event)) deleteStoredKeys();
    return FALSE; // the next handler, in the end the system's, ends the process as before
}

} // namespace

KeyRegistration::KeyRegistration(std::wstring name, KeyForm form) : name_(std::move(name)) {
    auto& all = listed();
    const std::scoped_lock guard(all.lock);
    all.keys.insert_or_assign(name_, form);
}

KeyRegistration::KeyRegistration(KeyRegistration&& other) noexcept : name_(std::exchange(other.name_, {})) {}

KeyRegistration& KeyRegistration::operator=(KeyRegistration&& other) noexcept {
    std::swap(name_, other.name_);
    return *this;
}

KeyRegistration::~KeyRegistration() {
    if (name_.empty()) return;
    auto& all = listed();
    const std::scoped_lock guard(all.lock);
    all.keys.erase(name_);
}

void deleteStoredKeys() {
    auto& all = listed();
    std::map<std::wstring, KeyForm> keys;
    {
        const std::scoped_lock guard(all.lock);
        keys.swap(all.keys);
    }
    for (const auto& [name, form] : keys) deleteKey(name, form);
}

void deleteStoredKeysWhenTheConsoleEnds() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

} // namespace access_control
