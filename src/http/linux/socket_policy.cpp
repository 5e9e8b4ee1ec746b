#include "socket_policy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>

namespace http {

void holdListenAddress(boost::asio::ip::tcp::acceptor& listener) {
    boost::system::error_code ignored;
    listener.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ignored);
}

bool writeRepliesAtOnce() { return true; }

bool peerHasClosed(boost::asio::ip::tcp::socket::native_handle_type socket) {
    pollfd watched{socket, POLLRDHUP, 0};
    return ::poll(&watched, 1, 0) == 1 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void raiseConnectionLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? rlim_t{1} << 20 : limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// Close-on-exec stands in for Windows' non-inheritable handle: Asio opens and accepts without
// SOCK_CLOEXEC, so xdg-open and the browser it starts would otherwise keep the port.
void keepFromChildProcesses(boost::asio::ip::tcp::socket::native_handle_type socket) {
    const int flags = fcntl(socket, F_GETFD);
    if (flags != -1) fcntl(socket, F_SETFD, flags | FD_CLOEXEC);
}

} // namespace http
