// The server as the executable runs it (one single-threaded context per core, the dashboard's
// files), with time limits given in milliseconds: the soak run watches idle connections released
// without waiting out the real 60 and 75 s. Prints the port it listens on, then serves until killed.
// Usage: velkaro_limits_server HEAD_MS IDLE_MS
#include "handlers/web_handlers.h"
#include "http/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    namespace asio = boost::asio;
    if (argc != 3) {
        std::fprintf(stderr, "usage: velkaro_limits_server HEAD_MS IDLE_MS\n");
        return 2;
    }
    http::TimeLimits limits;
    limits.head = std::chrono::milliseconds(std::stoi(argv[1]));
    limits.idle = std::chrono::milliseconds(std::stoi(argv[2]));

    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
        contexts.push_back(std::make_unique<asio::io_context>(1));
        keepRunning.push_back(asio::make_work_guard(*contexts.back()));
    }
    http::Router router;
    http::handle(router, "/", *handlers::StaticHandler());
    auto acceptor = http::listen(contexts.front()->get_executor(), 0, asio::ip::make_address("127.0.0.1"));
    if (!acceptor) {
        std::fprintf(stderr, "%s\n", acceptor.error().c_str());
        return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(acceptor->local_endpoint().port()));
    std::fflush(stdout);
    std::vector<asio::any_io_executor> workers;
    for (auto& context : contexts)
        workers.push_back(context->get_executor());
    asio::co_spawn(*contexts.front(), http::serve(std::move(*acceptor), router, std::move(workers), limits),
                   asio::detached);
    std::vector<std::jthread> extra;
    for (std::size_t i = 1; i < contexts.size(); ++i)
        extra.emplace_back([&context = *contexts[i]] { context.run(); });
    contexts.front()->run();
}
