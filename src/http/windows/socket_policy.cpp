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

// WSAPoll reports a graceful close as POLLHUP; where only data is readable, a peek of one byte
// cannot block and reads 0 at the end of the stream.
bool peerHasClosed(boost::asio::ip::tcp::socket::native_handle_type socket) {
    WSAPOLLFD watched{static_cast<SOCKET>(socket), POLLRDNORM, 0};
    if (WSAPoll(&watched, 1, 0) != 1) return false;
    if ((watched.revents & (POLLHUP | POLLERR)) != 0) return true;
    if ((watched.revents & POLLRDNORM) == 0) return false;
    char first = 0;
    return recv(static_cast<SOCKET>(socket), &first, 1, MSG_PEEK) == 0;
}

// Windows sockets are not bounded by a per-process descriptor limit.
void raiseConnectionLimit() {}

// Asio creates its sockets with WSASocketW without WSA_FLAG_NO_HANDLE_INHERIT.
void keepFromChildProcesses(boost::asio::ip::tcp::socket::native_handle_type socket) {
    SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket)), HANDLE_FLAG_INHERIT, 0);
}

} // namespace http
