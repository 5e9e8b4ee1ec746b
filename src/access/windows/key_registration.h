#pragma once
// One key of this process in a key store, listed for the stop paths (stored_keys.h) while its
// owner holds it: they delete it by name, since the owner's destructor never runs at the end.
#include "key_store_rules.h"

#include <string>

namespace access_control {

class KeyRegistration {
public:
    KeyRegistration() = default;
    KeyRegistration(std::wstring name, KeyForm form);
    KeyRegistration(KeyRegistration&& other) noexcept;
    KeyRegistration& operator=(KeyRegistration&& other) noexcept;
    KeyRegistration(const KeyRegistration&) = delete;
    KeyRegistration& operator=(const KeyRegistration&) = delete;
    ~KeyRegistration(); // unlisted: its owner deletes the key itself

private:
    std::wstring name_; // empty: none
};

} // namespace access_control
