// Stand-ins until SChannel (AcceptSecurityContext, EncryptMessage, DecryptMessage) is wired in.
#include "tls_stream.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace http {

namespace asio = boost::asio;

TlsStream makeTlsStream(asio::ip::tcp::socket socket, access_control::TlsContext&) { return socket; }

asio::ip::tcp::socket& tcpOf(TlsStream& stream) { return stream; }

asio::awaitable<boost::system::error_code> acceptTls(TlsStream&) { co_return asio::error::operation_not_supported; }

asio::awaitable<void> closeTls(TlsStream&) { co_return; }

ProbeStream makeProbeStream(asio::ip::tcp::socket socket, ProbeTls&) { return socket; }

asio::awaitable<void> connectTls(ProbeStream&, const std::string&) {
    throw boost::system::system_error(asio::error::operation_not_supported, "https");
    co_return;
}

} // namespace http
