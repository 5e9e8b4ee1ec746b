#pragma once
// Listening-socket choices that differ between operating systems.
#include <boost/asio/ip/tcp.hpp>

namespace http {

// Whether the listener sets SO_REUSEADDR. POSIX needs it to rebind over TIME_WAIT connections;
// on Windows it would let a second process take the same port.
bool reuseAddressOnListen();

// Lets the process hold as many connections as the OS allows it (soft descriptor limit up to the
// hard one); silently keeps the old limit where it may not.
void raiseConnectionLimit();

// Keeps a socket out of every child process: a launcher that outlives this process must not hold
// the port or a connection open. Sockets are inheritable as the OS creates them; a socket that
// cannot be changed stays as it is.
void keepFromChildProcesses(boost::asio::ip::tcp::socket::native_handle_type socket);

} // namespace http
