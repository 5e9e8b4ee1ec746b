// Velkaro: wires the routes, starts the server, checks once that it answers, opens the browser.
#include "browser/browser.h"
#include "console/console.h"
#include "console/log.h"
#include "console_texts.h"
#include "handlers/web_handlers.h"
#include "http/probe.h"
#include "http/router.h"
#include "http/server.h"
#include "sysinfo/sysinfo.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::string_view portText = "8888";
constexpr std::uint16_t port = 8888;
constexpr auto waitBeforeProbe = 2s;
constexpr auto probeTimeout = 3s;
constexpr int probeMaxRequests = 10;
constexpr auto pauseAfterLaunch = 100ms;
// Snapshot queries that may block (slow volumes, WMI) run here, never on the I/O threads.
constexpr std::size_t blockingWorkers = 2;

bool isServerRunning(const std::string& address) {
    const auto status = http::fetchStatus(address, probeTimeout, probeMaxRequests);
    return status && *status == 200;
}

void openBrowser(const std::string& address) {
    console::logLine(browser::announcement());
    if (auto started = browser::startBrowser(address); !started) {
        console::logLine(texts::browserFailed(started.error()));
        console::logLine(texts::openByHand(address));
        return;
    }
    console::logLine(texts::browserOpening());
    std::this_thread::sleep_for(pauseAfterLaunch);
}

// The server task: listens, then serves on one thread per core until the process ends, each
// thread running its own context.
void runServer(std::vector<std::unique_ptr<asio::io_context>>& contexts, const http::Router& router) {
    console::logLine(texts::startingServer(portText));
    auto acceptor = http::listen(contexts.front()->get_executor(), port);
    if (!acceptor) console::logFatal(texts::serverFailed(acceptor.error()));
    std::vector<asio::any_io_executor> workers;
    for (auto& context : contexts) workers.push_back(context->get_executor());
    asio::co_spawn(*contexts.front(), http::serve(std::move(*acceptor), router, std::move(workers)),
                   [](std::exception_ptr failure) {
                       if (!failure) return;
                       try {
                           std::rethrow_exception(failure);
                       } catch (const std::exception& error) {
                           console::logFatal(texts::serverFailed(error.what()));
                       }
                   });
    std::vector<std::jthread> extra;
    for (std::size_t i = 1; i < contexts.size(); ++i) extra.emplace_back([&context = *contexts[i]] { context.run(); });
    contexts.front()->run();
}

} // namespace

int main() {
    console::keepServingWhenUnread();
    sysinfo::startUp();
    auto staticHandler = handlers::StaticHandler();
    if (!staticHandler) console::logFatal(texts::embeddedTreeFailed(staticHandler.error()));

    // One single-threaded context per core; they stay busy forever through their work guards.
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
        contexts.push_back(std::make_unique<asio::io_context>(1));
        keepRunning.push_back(asio::make_work_guard(*contexts.back()));
    }
    asio::thread_pool blockingWork(blockingWorkers);
    http::Router router;
    http::handle(router, "/", std::move(*staticHandler));
    const snapshot::CollectorContext collection{sysinfo::System{}, sysinfo::availableProcessorCount(),
                                                blockingWork.get_executor()};
    http::handle(router, "/api/stats", handlers::StatsHandler(collection));
    // For Prometheus: running totals, no sample wait (an addition to the dashboard's two routes).
    http::handle(router, "/metrics", handlers::MetricsHandler(collection));

    const std::string address = "http://localhost:" + std::string(portText);
    console::writeStdout(texts::starting());
    console::writeStdout(texts::serverAddress(address));

    std::thread serverTask([&] { runServer(contexts, router); });

    std::this_thread::sleep_for(waitBeforeProbe);
    if (!isServerRunning(address)) {
        console::writeStdout(texts::probeFailed(portText));
        console::writeStdout(texts::probeHint());
        // The server threads may still be serving; end at once rather than unwinding under them.
        std::_Exit(0);
    }
    console::writeStdout(texts::started());
    console::writeStdout(texts::howToStop());
    console::writeStdout(texts::rule());
    openBrowser(address);
    serverTask.join(); // serves until the process is killed
}
