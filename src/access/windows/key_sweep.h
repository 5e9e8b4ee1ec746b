#pragma once
// The TLS keys that servers no longer running left in the current user's stores.
#include <cstdint>
#include <optional>
#include <string>

namespace access_control {

// This computer's part of a key's name (key_store_rules.h).
std::uint32_t thisMachineTag();

// Deletes them from CNG's and CryptoAPI's store (key_store_rules.h decides which); what could not
// be listed, in words. A key that cannot be deleted stays, silently, for the next load to retry.
std::optional<std::string> deleteKeysLeftBehind();

} // namespace access_control
