// The executable's routes for the dashboard's data (/api/stats, /api/processes, /api/history) with
// its threads (one context per core, a blocking pool of two), on loopback, its history first
// filled with POINTS points taken as fast as the sampler can: readers of a full hour can then be
// measured without waiting an hour. The sampler then goes on every 3 s. Prints the port, then
// serves until killed. Usage: velkaro_history_server POINTS
#include "handlers/history_handler.h"
#include "handlers/web_handlers.h"
#include "http/server.h"
#include "snapshot/history_sampler.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    namespace asio = boost::asio;
    using namespace std::chrono_literals;
    if (argc != 2) {
        std::fprintf(stderr, "usage: velkaro_history_server POINTS\n");
        return 2;
    }
    const auto points = static_cast<std::size_t>(std::stoul(argv[1]));
    asio::thread_pool blockingWork(2);
    const snapshot::CollectorContext collection{sysinfo::System{}, sysinfo::availableProcessorCount(),
                                                blockingWork.get_executor()};
    snapshot::HistorySampler history(collection);
    {
        // The fill's sampler runs on a context of its own, left suspended once the points are in.
        asio::io_context filling(1);
        history.start(filling.get_executor(), 1ms);
        while (history.samples(24h).wallMilliseconds.size() < points) filling.run_for(100ms);
        filling.stop();
        history.start(blockingWork.get_executor());
        std::fprintf(stderr, "history filled: %zu points\n", history.samples(24h).wallMilliseconds.size());
    }

    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
        contexts.push_back(std::make_unique<asio::io_context>(1));
        keepRunning.push_back(asio::make_work_guard(*contexts.back()));
    }
    http::Router router;
    http::handle(router, "/api/stats", handlers::StatsHandler(collection));
    http::handle(router, "/api/processes", handlers::ProcessesHandler(collection, {[] { return true; }}));
    http::handle(router, "/api/history", handlers::HistoryHandler(history, blockingWork.get_executor()));
    auto acceptor = http::listen(contexts.front()->get_executor(), 0, asio::ip::make_address("127.0.0.1"));
    if (!acceptor) {
        std::fprintf(stderr, "%s\n", acceptor.error().c_str());
        return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(acceptor->local_endpoint().port()));
    std::fflush(stdout);
    std::vector<asio::any_io_executor> workers;
    for (auto& context : contexts) workers.push_back(context->get_executor());
    asio::co_spawn(*contexts.front(), http::serve(std::move(*acceptor), router, std::move(workers)), asio::detached);
    std::vector<std::jthread> extra;
    for (std::size_t i = 1; i < contexts.size(); ++i) extra.emplace_back([&context = *contexts[i]] { context.run(); });
    contexts.front()->run();
}
