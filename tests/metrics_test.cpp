// The Prometheus exposition: the fixture machine against its golden text, label escaping, and a
// failed part leaving its family out.
#include "handlers/web_handlers.h"
#include "snapshot/metrics.h"
#include "support/fixtures.h"
#include "support/test_server.h"

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

namespace {

using testing_support::fixturePath;

std::string maskBootTime(const std::string& text) {
    static const std::regex boot(R"(\nvelkaro_boot_time_seconds \d+\n)");
    return std::regex_replace(text, boot, "\nvelkaro_boot_time_seconds BOOT\n");
}

TEST(Metrics, FixtureMachineMatchesItsGoldenText) {
    const auto text = maskBootTime(
        snapshot::formatMetrics(snapshot::readMetrics(testing_support::fixtureSystem("linux/normal")), "1.0"));
    const auto path = fixturePath("linux/normal.metrics.txt");
    if (std::getenv("VELKARO_UPDATE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << text;
    EXPECT_EQ(text, testing_support::readText(path));
}

TEST(Metrics, EscapesLabelValuesAndLeavesOutFailedParts) {
    snapshot::MetricsReading reading;
    reading.filesystems = std::vector<snapshot::DiskPartition>{{"a\"b", "/x\\y\nz", "ext4", 10, 4, 6, 40}};
    const auto text = snapshot::formatMetrics(reading, "1.0");
    EXPECT_NE(text.find(R"(velkaro_filesystem_free_bytes{device="a\"b",fstype="ext4",mountpoint="/x\\y\nz"} 6)"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("velkaro_cpu_seconds_total"), std::string::npos);
    EXPECT_NE(text.find("velkaro_scrape_collector_success{collector=\"cpu\"} 0\n"), std::string::npos);
    EXPECT_NE(text.find("velkaro_scrape_collector_success{collector=\"filesystem\"} 1\n"), std::string::npos);
    EXPECT_NE(text.find("velkaro_build_info{version=\"1.0\"} 1\n"), std::string::npos);
}

TEST(Metrics, EndpointAnswersAtOnceWithTheExpositionType) {
    testing_support::TestServer server;
    boost::asio::thread_pool blocking(1); // joined before the server it hands replies back to goes
    http::handle(server.router, "/metrics",
                 handlers::MetricsHandler({testing_support::fixtureSystem("linux/normal"), 1, blocking.get_executor()}));
    server.start();
    const auto response = testing_support::request(server.port, "GET", "/metrics");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_EQ(maskBootTime(response.body), testing_support::readText(fixturePath("linux/normal.metrics.txt")));
}

} // namespace
