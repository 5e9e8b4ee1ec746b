#pragma once
// cert_file's intermediates where SChannel finds them: it sends the chain it builds for the leaf
// from the account's certificate stores, never the certificates it was handed with it.
#include "pem_blocks.h"

#include <optional>
#include <string>
#include <vector>

namespace access_control {

// The chain's intermediates (schannel_rules.h: intermediatesToStore) into the current user's
// intermediate CA store, kept there; what went wrong, if anything did.
std::optional<std::string> storeIntermediates(const std::vector<PemBlock>& blocks);

} // namespace access_control
