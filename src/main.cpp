// Velkaro: reads the command line; in its console wires the routes, starts the server, checks once
// that it answers and opens the browser; as a Windows service serves until the service manager stops it.
#include "access/guard.h"
#include "access/protection.h"
#include "access/stored_keys.h"
#include "browser/browser.h"
#include "console/console.h"
#include "console/log.h"
#include "console_texts.h"
#include "handlers/history_handler.h"
#include "handlers/sensors_handler.h"
#include "handlers/web_handlers.h"
#include "http/loopback_hosts.h"
#include "http/probe.h"
#include "http/router.h"
#include "http/server.h"
#include "options/options.h"
#include "service/service.h"
#include "sysinfo/sysinfo.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr auto waitBeforeProbe = 2s;
constexpr auto probeTimeout = 3s;
constexpr int probeMaxRequests = 10;
constexpr auto pauseAfterLaunch = 100ms;
// Snapshot queries that may block (slow volumes, WMI) run here, never on the I/O threads.
constexpr std::size_t blockingWorkers = 2;

// The probe has no password and no client certificate: which answers still prove the server
// serves is the verdict's. When none does, the log says why before the console's two hints.
bool isServerRunning(const std::string& address, const access_control::Protection* protection) {
    const http::ProbeExpectation expected{
        .passwordAsked = protection != nullptr && protection->passwords.has_value(),
        .clientAuth = protection != nullptr ? protection->clientAuth : access_control::ClientAuth::none,
    };
    const auto outcome = http::probe(address, probeTimeout, probeMaxRequests);
    if (http::showsServing(outcome, expected)) return true;
    console::logLine(http::probeFailureReason(outcome));
    return false;
}

// The web configuration as read at start, with the file it came from.
struct WebConfiguration {
    std::filesystem::path file;
    std::shared_ptr<const access_control::Protection> protection;
};

std::filesystem::path pathOf(const std::string& utf8) { return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())); }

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

// The server's threads, routes and blocking pool: what the console and the service run alike. It
// lives until the process ends: its contexts never run out of work.
class Monitor {
public:
    Monitor(http::Handler staticHandler, const std::optional<WebConfiguration>& webConfiguration,
            bool loopbackOnly)
        : loopbackOnly_(loopbackOnly), blockingWork_(blockingWorkers),
          collection_{sysinfo::System{}, sysinfo::availableProcessorCount(), blockingWork_.get_executor()},
          history_(collection_) {
        if (webConfiguration)
            guard_.emplace(webConfiguration->file, webConfiguration->protection, blockingWork_.get_executor());
        // One single-threaded context per core; they stay busy forever through their work guards.
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
            contexts_.push_back(std::make_unique<asio::io_context>(1));
            keepRunning_.push_back(asio::make_work_guard(*contexts_.back()));
        }
        http::handle(router_, "/", std::move(staticHandler));
        http::handle(router_, "/api/stats", handlers::StatsHandler(collection_));
        // For Prometheus: running totals, no sample wait (an addition to the dashboard's two routes).
        http::handle(router_, "/metrics", handlers::MetricsHandler(collection_));
        http::handle(router_, "/api/processes", handlers::ProcessesHandler(collection_, processesPrivacy()));
        // The sensors card's temperatures, fans and batteries.
        http::handle(router_, "/api/sensors", handlers::SensorsHandler(collection_));
        // The last hour at 3 s and the last day by the minute, from the server's own sampler.
        http::handle(router_, "/api/history", handlers::HistoryHandler(history_, blockingWork_.get_executor()));
    }
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    std::expected<asio::ip::tcp::acceptor, std::string> listen(const options::Settings& settings) {
        return http::listen(contexts_.front()->get_executor(), settings.port, settings.bind);
    }

    // Serves on one thread per core, the calling thread running the first context when `here` (and
    // then never returning). With an activity, the replies under way are counted there.
    void serve(asio::ip::tcp::acceptor acceptor, http::Activity* activity, bool here) {
        std::vector<asio::any_io_executor> workers;
        for (auto& context : contexts_) workers.push_back(context->get_executor());
        const access_control::Guard* guard = guard_ ? &*guard_ : nullptr;
        asio::co_spawn(*contexts_.front(),
                       http::serve(std::move(acceptor), router_, std::move(workers), {}, activity, guard,
                                   loopbackOnly_),
                       asio::bind_cancellation_slot(stopAccepting_.slot(), [](std::exception_ptr failure) {
                           if (!failure) return;
                           try {
                               std::rethrow_exception(failure);
                           } catch (const std::exception& error) {
                               access_control::deleteStoredKeys();
                               console::logFatal(texts::serverFailed(error.what()));
                           }
                       }));
        history_.start(blockingWork_.get_executor());
        for (std::size_t i = here ? 1 : 0; i < contexts_.size(); ++i)
            threads_.emplace_back([&context = *contexts_[i]] { context.run(); });
        if (here) contexts_.front()->run();
    }

    // The listener closes; connections go on. Callable from any thread.
    void stopAccepting() {
        asio::post(*contexts_.front(), [this] { stopAccepting_.emit(asio::cancellation_type::terminal); });
    }

private:
    // Only this machine can connect: every request must name it in its Host (DNS rebinding).
    const bool loopbackOnly_;
    std::vector<std::unique_ptr<asio::io_context>> contexts_;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning_;
    asio::thread_pool blockingWork_;
    snapshot::CollectorContext collection_;
    snapshot::HistorySampler history_;
    std::optional<access_control::Guard> guard_;
    http::Router router_;

    // Command lines can carry passwords: shown in full only when nobody but this machine can
    // connect, or when the protection in force (which a changed file may replace) asks for one.
    handlers::ProcessesPrivacy processesPrivacy() const {
        return {[this] { return loopbackOnly_ || (guard_ && guard_->current()->passwords); }};
    }
    asio::cancellation_signal stopAccepting_;
    std::vector<std::jthread> threads_;
};

// The server task: listens, then serves on one thread per core until the process ends, each
// thread running its own context.
void runServer(Monitor& monitor, const options::Settings& settings) {
    console::logLine(texts::startingServer(std::to_string(settings.port)));
    auto acceptor = monitor.listen(settings);
    if (!acceptor) {
        access_control::deleteStoredKeys();
        console::logFatal(texts::serverFailed(acceptor.error()));
    }
    monitor.serve(std::move(*acceptor), nullptr, true);
}

// The monitor in its console: banners, the readiness probe, the browser; serves until killed.
int runInConsole(const options::Settings& settings, const std::optional<WebConfiguration>& webConfiguration) {
    sysinfo::startUp();
    auto staticHandler = handlers::StaticHandler();
    if (!staticHandler) console::logFatal(texts::embeddedTreeFailed(staticHandler.error()));
    Monitor monitor(std::move(*staticHandler), webConfiguration, http::listensOnLoopbackAlone(settings.bind));

    const auto* protection = webConfiguration ? webConfiguration->protection.get() : nullptr;
    const std::string address = options::dashboardAddress(settings, protection != nullptr && protection->tls);
    console::writeStdout(texts::starting());
    console::writeStdout(texts::serverAddress(address));

    std::thread serverTask([&] { runServer(monitor, settings); });

    std::this_thread::sleep_for(waitBeforeProbe);
    if (!isServerRunning(address, protection)) {
        // Before the lines that say the start failed, so that the key is gone once they show.
        access_control::deleteStoredKeys();
        console::writeStdout(texts::probeFailed(std::to_string(settings.port)));
        console::writeStdout(texts::probeHint());
        // The server threads may still be serving; end at once rather than unwinding under them.
        // A failed start, so a supervisor's restart-on-failure sees one.
        std::_Exit(1);
    }
    console::writeStdout(texts::started());
    console::writeStdout(texts::howToStop());
    console::writeStdout(texts::rule());
    if (settings.openBrowser) openBrowser(address);
    serverTask.join(); // serves until the process is killed
    return 0;
}

// The monitor as a Windows service: no console, no probe, no browser; running once the listener is
// up, and on a stop the listener closes and the replies under way get a bounded time to finish.
int runAsService(const options::Settings& settings, const std::optional<WebConfiguration>& webConfiguration,
                 const std::optional<std::string>& webConfigurationFailure) {
    sysinfo::startUp();
    auto staticHandler = handlers::StaticHandler();
    if (!staticHandler) console::logFatal(texts::embeddedTreeFailed(staticHandler.error()));
    Monitor monitor(std::move(*staticHandler), webConfiguration, http::listensOnLoopbackAlone(settings.bind));
    http::Activity activity;
    return service::run({
        .start = [&]() -> std::expected<void, std::string> {
            // Said in the service's log, and to its manager as a failed start.
            if (webConfigurationFailure) {
                console::logLine(*webConfigurationFailure);
                return std::unexpected(*webConfigurationFailure);
            }
            console::logLine(texts::startingServer(std::to_string(settings.port)));
            auto acceptor = monitor.listen(settings);
            if (!acceptor) {
                console::logLine(texts::serverFailed(acceptor.error()));
                access_control::deleteStoredKeys(); // the process ends once the manager is told
                return std::unexpected(acceptor.error());
            }
            monitor.serve(std::move(*acceptor), &activity, false);
            return {};
        },
        .stop = [&] {
            console::logLine(texts::serviceStopping());
            activity.stopping = true;
            monitor.stopAccepting();
            const auto deadline = std::chrono::steady_clock::now() + service::stopBound;
            while (activity.replying.load(std::memory_order_acquire) > 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(20ms);
            const int unfinished = activity.replying.load(std::memory_order_acquire);
            // Before the manager hears that the service stopped: the process ends then, unwinding nothing.
            access_control::deleteStoredKeys();
            console::logLine(unfinished == 0 ? texts::serviceStopped() : texts::serviceStoppedCut(unfinished));
        },
    });
}

} // namespace

int main(int argc, char** argv) {
    console::keepServingWhenUnread();
    console::shareOneHeap();
    const auto platform = options::currentPlatform();
    const auto command = options::parse(options::processArguments(argc, argv), platform);
    if (!command) {
        // Nothing has started: no listener, no change to the system.
        console::writeStderr(command.error() + "\n");
        console::writeStderr(options::usage(platform));
        return 2;
    }
    // A web configuration that cannot be used stops everything before anything listens; the
    // service's standard error goes nowhere, so it says so in its log instead.
    // Before any key is stored: the console's Ctrl+C or close deletes it on the way out.
    if (command->action == options::Action::run) access_control::deleteStoredKeysWhenTheConsoleEnds();
    std::optional<WebConfiguration> webConfiguration;
    std::optional<std::string> webConfigurationFailure;
    if (const auto& file = command->settings.webConfig; file && command->action != options::Action::help &&
                                                       command->action != options::Action::version) {
        auto protection = access_control::loadProtection(pathOf(*file));
        if (protection) webConfiguration = WebConfiguration{pathOf(*file), std::move(*protection)};
        else webConfigurationFailure = "velkaro: --web-config: " + protection.error();
    }
    if (webConfigurationFailure && command->action != options::Action::runService) {
        console::writeStderr(*webConfigurationFailure + "\n");
        return 2;
    }
    switch (command->action) {
    case options::Action::help:
        console::writeStdout(options::helpText(platform));
        return 0;
    case options::Action::version:
        console::writeStdout(options::versionText());
        return 0;
    case options::Action::installService: {
        auto settings = command->settings;
        // The service starts elsewhere than this prompt: it gets the file's full path.
        if (webConfiguration) {
            const auto full = std::filesystem::absolute(webConfiguration->file).u8string();
            settings.webConfig = std::string(full.begin(), full.end());
        }
        return service::install({options::serviceArguments(settings), settings.port,
                                 http::listensOnLoopbackAlone(settings.bind)});
    }
    case options::Action::uninstallService: return service::uninstall();
    case options::Action::runService: return runAsService(command->settings, webConfiguration, webConfigurationFailure);
    case options::Action::run: break;
    }
    return runInConsole(command->settings, webConfiguration);
}
