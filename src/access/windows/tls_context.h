#pragma once
// TLS in the Windows build: not there yet (SChannel is its way), so a file that asks for it is
// refused at start with its line, and basic auth and the headers work without it.
#include "access/web_config.h"

#include <expected>
#include <memory>

namespace access_control {

struct TlsContext {};

std::expected<std::shared_ptr<TlsContext>, ConfigError> makeTlsContext(const TlsServerConfig& config);

} // namespace access_control
