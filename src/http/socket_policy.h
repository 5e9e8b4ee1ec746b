#pragma once
// Listening-socket choices that differ between operating systems.
#include <boost/asio/ip/tcp.hpp>

namespace http {

// How the listener holds its address, set before its bind. POSIX: SO_REUSEADDR, to rebind over
// TIME_WAIT connections. Windows: SO_EXCLUSIVEADDRUSE, since there SO_REUSEADDR would let a second
// process take the same port, and without the exclusive flag a process that sets it could take
// over the port and its connections. Silently left as it is where the OS refuses.
void holdListenAddress(boost::asio::ip::tcp::acceptor& listener);

// Lets the process hold as many connections as the OS allows it (soft descriptor limit up to the
// hard one); silently keeps the old limit where it may not.
void raiseConnectionLimit();

// Keeps a socket out of every child process: a launcher that outlives this process must not hold
// the port or a connection open. Sockets are inheritable as the OS creates them; a socket that
// cannot be changed stays as it is.
void keepFromChildProcesses(boost::asio::ip::tcp::socket::native_handle_type socket);

// Whether the client has ended its side of the connection (Linux: POLLRDHUP, even with bytes
// still unread; Windows: an end of stream first in line). A request whose client has gone is
// not worth a password check. Never blocks.
bool peerHasClosed(boost::asio::ip::tcp::socket::native_handle_type socket);

// Whether a reply is first written at once, before any asynchronous write. With epoll an
// asynchronous write that completes at once still queues its completion, which costs the thread
// one more look at its events; a send tried at once on a non-blocking socket does not. With a
// completion port every overlapped send completes through the port anyway, so there it buys
// nothing, and sockets keep the mode the port expects.
bool writeRepliesAtOnce();

} // namespace http
