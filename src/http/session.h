#pragma once
// One connection: requests read, answered and written one after another while keep-alive holds.
#include "http/router.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>

namespace access_control {
class Guard;
}

namespace http {

// How long a client may keep the server waiting at each step before its connection is closed,
// quietly (no answer, no log line). Long enough never to touch a dashboard that asks every 3 s;
// short enough that a host cannot hold sockets by trickling bytes or by never reading.
struct TimeLimits {
    // A request head must arrive within this of its first byte (of the connection's start, for the first).
    std::chrono::milliseconds head{std::chrono::seconds(60)};
    // A kept-alive connection may wait this long after a reply for the next request's first byte.
    std::chrono::milliseconds idle{std::chrono::seconds(75)};
    // A body must arrive within this of its head's end; a reply write that makes no progress for
    // this long ends the connection.
    std::chrono::milliseconds body{std::chrono::seconds(60)};
    std::chrono::milliseconds send{std::chrono::seconds(60)};
};

// The replies under way, for a server that stops gracefully (the Windows service): kept only when
// the server is given one, so the console's server counts nothing.
struct Activity {
    std::atomic<int> replying{0};      // requests read and not yet answered
    std::atomic<bool> stopping{false}; // once set, a connection closes after the reply under way
    // Connections that hold TLS state: from their first record, read whole, to their end. A client
    // that sends nothing, or not yet a whole record, is not one of them.
    std::atomic<int> tlsStates{0};
};

// Serves the connection until either side ends it or a limit passes; the router (and the activity
// and guard, if any) must outlive it. This is the whole path from bytes to answer, which the
// request fuzzer drives as the server does. The socket's executor must run one handler at a time
// (a single-threaded context or a strand). With a guard, the connection is TLS when its
// protection says so, and every request needs the password it asks for. When the listener is on
// loopback alone (listensOnLoopbackAlone), a request whose Host is not a loopback name is refused.
boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket, const Router& router,
                                             TimeLimits limits = {}, Activity* activity = nullptr,
                                             const access_control::Guard* guard = nullptr, bool loopbackOnly = false);

} // namespace http
