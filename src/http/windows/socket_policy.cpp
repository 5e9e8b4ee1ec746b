#include "socket_policy.h"

#include <winsock2.h>
#include <windows.h>

namespace http {

// SO_REUSEADDR on Windows lets another process bind the same port; a taken port must fail.
bool reuseAddressOnListen() { return false; }

bool writeRepliesAtOnce() { return false; }

// Windows sockets are not bounded by a per-process descriptor limit.
void raiseConnectionLimit() {}

// Asio creates its sockets with WSASocketW without WSA_FLAG_NO_HANDLE_INHERIT.
//
// The server calls this on the listener before its bind, which is where SO_EXCLUSIVEADDRUSE must be
// set: without it another program that sets SO_REUSEADDR (or binds a more specific address) may
// take over the port and its connections. On an accepted socket it changes nothing.
void keepFromChildProcesses(boost::asio::ip::tcp::socket::native_handle_type socket) {
    const auto native = static_cast<SOCKET>(socket);
    SetHandleInformation(reinterpret_cast<HANDLE>(native), HANDLE_FLAG_INHERIT, 0);
    const BOOL exclusive = TRUE;
    setsockopt(native, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
}

} // namespace http
