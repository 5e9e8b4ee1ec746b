#include "socket_policy.h"

#include <windows.h>

namespace http {

// SO_REUSEADDR on Windows lets another process bind the same port; a taken port must fail.
bool reuseAddressOnListen() { return false; }

bool writeRepliesAtOnce() { return false; }

// Windows sockets are not bounded by a per-process descriptor limit.
void raiseConnectionLimit() {}

// Asio creates its sockets with WSASocketW without WSA_FLAG_NO_HANDLE_INHERIT.
void keepFromChildProcesses(boost::asio::ip::tcp::socket::native_handle_type socket) {
    SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket)), HANDLE_FLAG_INHERIT, 0);
}

} // namespace http
