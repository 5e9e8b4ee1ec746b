#include "socket_policy.h"

#include <winsock2.h>
#include <windows.h>

namespace http {

void holdListenAddress(boost::asio::ip::tcp::acceptor& listener) {
    const BOOL exclusive = TRUE;
    setsockopt(static_cast<SOCKET>(listener.native_handle()), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
}

bool writeRepliesAtOnce() { return false; }

// Windows sockets are not bounded by a per-process descriptor limit.
void raiseConnectionLimit() {}

// Asio creates its sockets with WSASocketW without WSA_FLAG_NO_HANDLE_INHERIT.
void keepFromChildProcesses(boost::asio::ip::tcp::socket::native_handle_type socket) {
    SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket)), HANDLE_FLAG_INHERIT, 0);
}

} // namespace http
