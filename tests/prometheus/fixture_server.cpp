// Velkaro's /metrics and /api/sensors over a fixture machine's tree, for the side-by-side test that
// serves the same tree to node_exporter (--path.procfs, --path.sysfs). Listens on an ephemeral
// loopback port, prints it, then serves until killed.
// Usage: velkaro_fixture_server ROOT
#include "handlers/sensors_handler.h"
#include "handlers/web_handlers.h"
#include "http/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdio>

int main(int argc, char** argv) {
    namespace asio = boost::asio;
    if (argc != 2) {
        std::fprintf(stderr, "usage: velkaro_fixture_server ROOT\n");
        return 2;
    }
    asio::io_context io(1);
    asio::thread_pool blocking(2);
    const snapshot::CollectorContext context{sysinfo::System{argv[1]}, 1, blocking.get_executor()};
    http::Router router;
    http::handle(router, "/metrics", handlers::MetricsHandler(context));
    http::handle(router, "/api/sensors", handlers::SensorsHandler(context));
    auto acceptor = http::listen(io.get_executor(), 0, asio::ip::make_address("127.0.0.1"));
    if (!acceptor) {
        std::fprintf(stderr, "%s\n", acceptor.error().c_str());
        return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(acceptor->local_endpoint().port()));
    std::fflush(stdout);
    asio::co_spawn(io, http::serve(std::move(*acceptor), router), asio::detached);
    io.run();
}
