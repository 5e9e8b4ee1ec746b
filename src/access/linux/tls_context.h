#pragma once
// The server's TLS settings as OpenSSL 3 holds them, through Boost.Asio's SSL context.
#include "access/web_config.h"

#include <boost/asio/ssl/context.hpp>

#include <expected>
#include <memory>

namespace access_control {

using TlsContext = boost::asio::ssl::context;

// The context the section asks for, from its files' texts: certificate chain and key (which must
// match), the versions, the client-certificate policy with its CA. What is wrong is named with its key.
std::expected<std::shared_ptr<TlsContext>, ConfigError> makeTlsContext(const TlsServerConfig& config,
                                                                       const TlsFileTexts& files);

} // namespace access_control
