// Sockets kept from child processes on Linux, as the browser launch starts them: a child that
// outlives the server holds neither the listener nor a connection.
#include "http/router.h"
#include "http/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

extern char** environ;

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A child that inherits every descriptor not marked close-on-exec and stays half a minute unless
// ended first, as a long-lived launcher would.
class LingeringChild {
public:
    LingeringChild() {
        char program[] = "/bin/sleep", seconds[] = "30";
        char* arguments[] = {program, seconds, nullptr};
        if (posix_spawn(&pid_, program, nullptr, nullptr, arguments, environ) != 0) pid_ = 0;
    }
    LingeringChild(const LingeringChild&) = delete;
    LingeringChild& operator=(const LingeringChild&) = delete;
    ~LingeringChild() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = 0;
};

bool closedOnExec(int descriptor) {
    const int flags = fcntl(descriptor, F_GETFD);
    return flags != -1 && (flags & FD_CLOEXEC) != 0;
}

// Whether the port can be listened on again, with the same options as the server's next start.
bool portIsFree(std::uint16_t port) {
    asio::io_context io;
    auto again = http::listen(io.get_executor(), port);
    return again.has_value();
}

// Whether the other end of the connection is closed everywhere: bytes sent to a closed socket
// bring back a reset, which makes a later send fail; a socket still held somewhere takes them.
bool resetWhenWrittenTo(tcp::socket& connection) {
    using namespace std::chrono_literals;
    boost::system::error_code ec;
    for (int tries = 0; tries < 50 && !ec; ++tries) {
        asio::write(connection, asio::buffer("x", 1), ec);
        if (!ec) std::this_thread::sleep_for(100ms);
    }
    return ec == asio::error::connection_reset || ec == asio::error::broken_pipe;
}

TEST(KeptFromChildren, ListenerAndConnectionsDoNotOutliveTheServer) {
    std::uint16_t port = 0;
    asio::io_context client;
    tcp::socket connection(client);
    std::optional<LingeringChild> child;
    {
        asio::io_context io;
        http::Router router;
        auto acceptor = http::listen(io.get_executor(), 0);
        ASSERT_TRUE(acceptor) << acceptor.error();
        EXPECT_TRUE(closedOnExec(acceptor->native_handle())) << "the listener must be closed on exec";
        port = acceptor->local_endpoint().port();
        asio::co_spawn(io, http::serve(std::move(*acceptor), router), asio::detached);
        std::jthread server([&io] { io.run(); });
        struct StopOnLeaving {
            asio::io_context& io;
            ~StopOnLeaving() { io.stop(); }
        } const stop{io}; // before the server thread is joined, however the block is left

        // One request answered, so that the server holds an accepted socket.
        connection.connect({asio::ip::make_address("127.0.0.1"), port});
        const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
        asio::write(connection, asio::buffer(request));
        char head[12];
        asio::read(connection, asio::buffer(head));
        ASSERT_EQ(std::string_view(head, 9), "HTTP/1.1 ");

        child.emplace();
        ASSERT_TRUE(child->running());
    } // the server's sockets close here, while the child lives on

    // The server shuts its side down before closing, so the client sees the end either way; only
    // a socket closed everywhere answers what is sent to it with a reset. The reset also ends the
    // server's half-closed end, which would otherwise hold the port until the client closes.
    EXPECT_TRUE(resetWhenWrittenTo(connection)) << "the child kept the accepted socket";
    EXPECT_TRUE(portIsFree(port)) << "the child kept the listening socket";
    EXPECT_TRUE(child->running());
}

} // namespace
