// SChannel (AcquireCredentialsHandle, AcceptSecurityContext) is not wired in yet.
#include "access/tls_context.h"

namespace access_control {

std::expected<std::shared_ptr<TlsContext>, ConfigError> makeTlsContext(const TlsServerConfig& config) {
    return std::unexpected(ConfigError{config.line, "tls_server_config",
                                       "TLS is not supported by the Windows build yet (basic_auth_users and "
                                       "http_server_config are)"});
}

} // namespace access_control
