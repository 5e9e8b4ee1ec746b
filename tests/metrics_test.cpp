// The Prometheus exposition: the fixture machine against its golden text, the parsers of the
// tables a scrape reads, label escaping, and failed or missing parts leaving their families out.
#include "counter_parsers.h"
#include "handlers/web_handlers.h"
#include "snapshot/exposition.h"
#include "snapshot/metrics.h"
#include "support/fixtures.h"
#include "support/inflate.h"
#include "support/test_server.h"

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

namespace {

using testing_support::expectGolden;
using testing_support::fixturePath;

// What the live machine answers whatever the tree: the clock, uname(2), the clock's discipline
// (adjtimex(2)) and the time each part took; and the build's version.
std::string maskLive(const std::string& text) {
    // Each pattern takes one whole line that changes from run to run; the leading newline makes
    // the match begin at a line's start, so no longer family name that merely ends the same way is
    // touched.
    static const std::regex time(R"(\nnode_time_seconds [0-9.e+]+\n)");
    static const std::regex uname(R"(\nnode_uname_info\{[^\n]*\} 1\n)");
    // The family and its collector label are kept in $1, so each collector keeps its own line and
    // only the number becomes SECONDS; the class takes '-' for exponents such as 1.5e-05.
    static const std::regex duration(R"((node_scrape_collector_duration_seconds\{collector="[a-z_]+"\}) [0-9.e+-]+\n)");
    static const std::regex version(R"(\nvelkaro_build_info\{version="[^"]*"\} 1\n)");
    // Whatever follows a node_timex_ name on its line becomes LIVE; the pattern stops before the
    // newline, so the line break stays.
    static const std::regex timex(R"(\n(node_timex_[a-z_]+) [^\n]+)");
    // The replacements run in turn, each on the previous result; the version is masked even though
    // scrape always passes "1.0".
    auto masked = std::regex_replace(text, time, "\nnode_time_seconds NOW\n");
    masked = std::regex_replace(masked, uname, "\nnode_uname_info{UNAME} 1\n");
    masked = std::regex_replace(masked, version, "\nvelkaro_build_info{version=\"VERSION\"} 1\n");
    masked = std::regex_replace(masked, timex, "\n$1 LIVE");
    return std::regex_replace(masked, duration, "$1 SECONDS\n");
}

// Reads every part of the given system, formats it with a fixed version, then masks the live lines
// so that the result can be compared with a golden file.
std::string scrape(const sysinfo::System& system) {
    return maskLive(snapshot::formatMetrics(snapshot::readMetrics(system), "1.0"));
}

// A plain substring search; the tests put a newline, a brace or "} 0" into the searched text so
// that a family name does not match the start of a longer one.
bool has(const std::string& text, std::string_view line) { return text.find(line) != std::string::npos; }

TEST(Metrics, FixtureMachineMatchesItsGoldenText) {
    expectGolden(scrape(testing_support::fixtureSystem("linux/normal")), "linux/normal.metrics.txt");
}

// The machines people run: their file systems are the partition cards, their tables what they hold.
TEST(Metrics, MachinesMatchTheirGoldenTexts) {
    // Each named machine has its own golden file at linux/<name>.metrics.txt.
    for (const std::string_view name : testing_support::fixtureMachines) {
        const std::string machine(name);
        expectGolden(scrape(testing_support::machineSystem(machine)), "linux/" + machine + ".metrics.txt");
    }
}

TEST(Metrics, EveryTableMissingFailsEachCollectorButNotTheScrape) {
    // A tree where no table exists and a size source with no volumes: every reading fails, yet
    // formatting still returns text.
    const auto text = scrape({fixturePath("linux/absent"), testing_support::fakeSizes({})});
    for (std::string_view collector :
         {"arp", "conntrack", "cpu", "diskstats", "entropy", "filefd", "filesystem", "hwmon", "loadavg", "meminfo",
          "netclass", "netdev", "netstat", "os", "powersupplyclass", "pressure", "sockstat", "softnet", "stat",
          "udp_queues", "vmstat", "velkaro"}) {
        // Each listed collector reports 0 instead of being left out, so a scrape shows which part
        // failed.
        EXPECT_TRUE(has(text, "node_scrape_collector_success{collector=\"" + std::string(collector) + "\"} 0\n"))
            << collector;
    }
    // The time collector still succeeds, since the clock does not come from the tree.
    EXPECT_TRUE(has(text, "node_scrape_collector_success{collector=\"time\"} 1\n"));
    // No thermal class is no zones, as node_exporter has it; the clock is the running kernel's.
    EXPECT_TRUE(has(text, "node_scrape_collector_success{collector=\"thermal_zone\"} 1\n"));
    EXPECT_TRUE(has(text, "node_scrape_collector_success{collector=\"timex\"} 1\n"));
    EXPECT_TRUE(has(text, "velkaro_build_info{version=\"VERSION\"} 1\n"));
    // None of these families writes a sample, so a failed collector adds only its success flag and
    // never lines of zeros.
    for (std::string_view family : {"node_cpu_", "node_memory_", "node_load1", "node_disk_", "node_network_",
                                    "node_filesystem_", "node_sockstat_", "node_netstat_", "velkaro_processes",
                                    "node_hwmon_", "node_thermal_", "node_power_supply_", "node_arp_", "node_nf_",
                                    "node_softnet_", "node_udp_"})
        EXPECT_FALSE(has(text, family)) << family;
}

TEST(Metrics, EscapesLabelValuesAndLeavesOutWhatTheSystemLacks) {
    // Built by hand rather than read, so the test sets exactly which parts hold a value, which
    // failed and which were never filled.
    snapshot::MetricsReading reading;
    // The second figure, 4, is the one the free-bytes line below expects.
    sysinfo::VolumeUsage usage{10, 4, 6, 40};
    reading.filesystems.value = std::vector<snapshot::FileSystemSeries>{
        {{"a\"b", "/x\\y\nz", "ext4"}, usage}, {{"nas:/gone", "/mnt/gone", "nfs4"}, std::nullopt}};
    // A failed kernel read carries its message in place of counters.
    reading.counters.kernel.value = std::unexpected("open /proc/stat: no such file or directory");
    const auto text = snapshot::formatMetrics(reading, "1.0");
    EXPECT_TRUE(
        has(text, "node_filesystem_free_bytes{device=\"a\\\"b\",fstype=\"ext4\",mountpoint=\"/x\\\\y\\nz\"} 4\n"))
        << text;
    // Without an answer a volume has its error flag only; without files or avail, no such family.
    EXPECT_TRUE(
        has(text, "node_filesystem_device_error{device=\"nas:/gone\",fstype=\"nfs4\",mountpoint=\"/mnt/gone\"} 1\n"));
    // An unanswered volume gets no zero-valued lines next to its error flag.
    EXPECT_FALSE(has(text, "mountpoint=\"/mnt/gone\"} 0"));
    EXPECT_FALSE(has(text, "node_filesystem_files"));
    EXPECT_FALSE(has(text, "node_filesystem_avail_bytes"));
    // A failed read is a collector at 0; a facility the OS lacks is no collector at all.
    EXPECT_TRUE(has(text, "node_scrape_collector_success{collector=\"cpu\"} 0\n"));
    // One failed kernel read leaves both the cpu and the stat collectors at 0.
    EXPECT_TRUE(has(text, "node_scrape_collector_success{collector=\"stat\"} 0\n"));
    EXPECT_FALSE(has(text, "node_cpu_seconds_total"));
    // The load average was never set on this reading, so it has neither a success line nor
    // samples.
    EXPECT_FALSE(has(text, "collector=\"loadavg\""));
    EXPECT_FALSE(has(text, "node_load1"));
}

// Prometheus drops a whole target over one label value that is not UTF-8; each byte that starts
// no valid sequence becomes one U+FFFD, as the JSON has it, and valid text goes through untouched.
TEST(Metrics, LabelValuesAreValidUtf8WithEachStrayByteReplaced) {
// R holds the bytes of U+FFFD only within this table and is undefined right after it, so the short
// name cannot reach other code.
#define R "\xEF\xBF\xBD"
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"w\xC3\xA9lan0 \xE2\x82\xAC \xF0\x9F\x92\xBE", "w\xC3\xA9lan0 \xE2\x82\xAC \xF0\x9F\x92\xBE"},
        {"tap\x80", "tap" R},                                 // a lone continuation byte
        {"br\xE2\x82", "br" R R},                             // a sequence cut by the end
        {"br\xE2\x82x", "br" R R "x"},                        // and cut by an ASCII byte
        {"\xC3\xC3\xA9", R "\xC3\xA9"},                       // a lead byte, then a whole sequence
        {"/mnt/\xC0\xAF", "/mnt/" R R},                       // overlong "/" in two bytes
        {"\xE0\x80\xAF\xF0\x82\x82\xAC", R R R R R R R},      // overlong in three and four
        {"v\xED\xA0\x80\xED\xBF\xBF", "v" R R R R R R},       // surrogates U+D800 and U+DFFF
        {"\xED\x9F\xBF\xEE\x80\x80", "\xED\x9F\xBF\xEE\x80\x80"}, // U+D7FF and U+E000 beside them
        {"\xF4\x8F\xBF\xBF\xF4\x90\x80\x80", "\xF4\x8F\xBF\xBF" R R R R}, // U+10FFFF, then above it
        {"eth\xFF" "0\xFE\xF5", "eth" R "0" R R},
        {"a\"b\\\xFF\n", "a\\\"b\\\\" R "\\n"},               // the escapes beside a replacement
    };
#undef R
    // Each value goes through one label on a metric named m; the expected line includes the
    // quoting, the escaping and the value 1.
    for (const auto& [value, written] : cases) {
        snapshot::Exposition out;
        // The calls build a single sample, and take returns the text built so far.
        out.start("m").label("device", value).value(1);
        EXPECT_EQ(out.take(), "m{device=\"" + std::string(written) + "\"} 1\n") << value;
    }
}

// Interfaces, mount points, sensor labels and os-release fields named with bytes that are not
// UTF-8, read from a tree (tests/prometheus/odd_names_test.py puts the same text through promtool).
TEST(Metrics, NamesThatAreNotUtf8ReachTheTextReplaced) {
    const std::string replaced = "\xEF\xBF\xBD";
    // Sizes are given for "/" and for the mount point with the stray byte; the 2000 of that mount
    // comes back on its size line.
    const auto text = scrape({fixturePath("linux/odd-names"),
                              testing_support::fakeSizes({{"/", {1000, 400}}, {"/media/caf\xE9", {2000, 500}}})});
    // Some expected pieces, such as the os-release labels, are parts of a longer line, so they are
    // searched for as substrings.
    for (const std::string& line : {
             "node_network_receive_bytes_total{device=\"eth" + replaced + "0\"} 200\n",
             std::string("node_network_receive_bytes_total{device=\"w\xC3\xA9lan0\"} 300\n"),
             "node_network_receive_bytes_total{device=\"tap" + replaced + "\"} 400\n",
             "node_network_receive_bytes_total{device=\"br" + replaced + replaced + "\"} 500\n",
             "node_network_receive_bytes_total{device=\"v" + replaced + replaced + replaced + "\"} 600\n",
             "node_filesystem_size_bytes{device=\"/dev/sdb1\",fstype=\"vfat\",mountpoint=\"/media/caf" + replaced +
                 "\"} 2000\n",
             "node_filesystem_device_error{device=\"/dev/disk" + replaced + "\",fstype=\"ext4\",mountpoint=\"/mnt/" +
                 replaced + replaced + "\"} 1\n",
             "node_hwmon_sensor_label{chip=\"platform_oddchip\",sensor=\"temp1\",label=\"Core " + replaced +
                 replaced + replaced + "\"} 1\n",
             "name=\"Caf" + replaced + " Linux\",pretty_name=\"Caf" + replaced + " Linux 1 " + replaced + replaced +
                 replaced + replaced + "\","}) {
        EXPECT_TRUE(has(text, line)) << line;
    }
}

TEST(Metrics, EveryFamilyAppearsOnceWithItsSamplesTogether) {
    // The text is left unmasked here, because only its structure is checked.
    const auto text =
        snapshot::formatMetrics(snapshot::readMetrics(testing_support::fixtureSystem("linux/normal")), "1.0");
    std::set<std::string> families;
    std::string current;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("# TYPE ")) {
            // The family name lies between "# TYPE " and the next space: "# TYPE node_load1 gauge"
            // yields "node_load1".
            current = line.substr(7, line.find(' ', 7) - 7);
            // insert reports false for a name it already holds, which means the same family was
            // declared twice.
            EXPECT_TRUE(families.insert(current).second) << "family twice: " << current;
        } else if (!line.starts_with("#")) {
            // Every sample must belong to the family of the latest TYPE line, so all samples of a
            // family sit together under it; a sample before any TYPE line fails, since its name
            // cannot start with "{" or " ".
            EXPECT_TRUE(line.starts_with(current + "{") || line.starts_with(current + " ")) << line;
        }
    }
    // The lower bound keeps the checks above from passing on an almost empty text.
    EXPECT_GT(families.size(), 100u);
}

TEST(Metrics, EndpointAnswersAtOnceWithTheExpositionType) {
    testing_support::TestServer server;
    boost::asio::thread_pool blocking(1); // joined before the server it hands replies back to goes
    http::handle(
        server.router, "/metrics",
        handlers::MetricsHandler({testing_support::fixtureSystem("linux/normal"), 1, blocking.get_executor()}));
    server.start();
    const auto response = testing_support::request(server.port, "GET", "/metrics");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    // The endpoint's body, once masked, matches the same golden text as a direct scrape.
    EXPECT_EQ(maskLive(response.body), testing_support::readText(fixturePath("linux/normal.metrics.txt")));
}

// Prometheus always asks for gzip; the text must then come gzipped, and inflate to the plain text.
TEST(Metrics, EndpointGzipsWhereTheClientTakesIt) {
    testing_support::TestServer server;
    boost::asio::thread_pool blocking(1); // joined before the server it hands replies back to goes
    http::handle(
        server.router, "/metrics",
        handlers::MetricsHandler({testing_support::fixtureSystem("linux/normal"), 1, blocking.get_executor()}));
    server.start();
    const auto golden = testing_support::readText(fixturePath("linux/normal.metrics.txt"));
    const struct {
        std::string_view header;
        bool gzip;
    } cases[] = {
        {"Accept-Encoding: gzip\r\n", true},
        {"Accept-Encoding: gzip, deflate\r\n", true},
        {"", false},
        {"Accept-Encoding: gzip;q=0\r\n", false},
        {"Accept-Encoding: identity\r\n", false},
    };
    // A q of 0 refuses gzip, and neither no header nor identity alone asks for it, so those three
    // get the plain text.
    for (const auto& [header, gzip] : cases) {
        const auto response = testing_support::request(server.port, "GET", "/metrics", std::string(header));
        EXPECT_EQ(response.status, 200) << header;
        // Vary is sent whether or not the body is gzipped, so caches keep the two forms apart.
        EXPECT_EQ(response.header("Vary"), "Accept-Encoding") << header;
        // A reply that is not gzipped is expected to report "<absent>" for Content-Encoding.
        EXPECT_EQ(response.header("Content-Encoding"), gzip ? "gzip" : "<absent>") << header;
        EXPECT_EQ(maskLive(gzip ? testing_support::inflated(response.body) : response.body), golden) << header;
    }
}

TEST(MetricsNumbers, WholeNumbersExactlyAndOthersShortest) {
    // The literal 18446744073709551615.0 rounds to 2^64 as a double, hence the printed ...616;
    // 9007199254740991 is 2^53 - 1, written exactly; 1e300 comes out in exponent form;
    // 468451.66000000003 keeps the digits needed to read back the same double.
    const std::pair<double, std::string_view> cases[] = {
        {0, "0"},
        {-1, "-1"},
        {18446744073709551615.0, "18446744073709551616"},
        {1e300, "1e+300"},
        {9007199254740991, "9007199254740991"},
        {468451.66000000003, "468451.66000000003"},
        {0.001, "0.001"},
        {1.0 / 0.0, "+Inf"},
        {-1.0 / 0.0, "-Inf"},
    };
    for (const auto& [value, text] : cases) {
        std::string out;
        snapshot::appendNumber(out, value);
        EXPECT_EQ(out, text);
    }
    std::string nan;
    snapshot::appendNumber(nan, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(nan, "NaN");
}

TEST(CounterParsers, ProcStatPerProcessorAndKernelCounters) {
    // The aggregate "cpu" line gives no processor; the per-processor figures are ticks, and 100 →
    // 1.0, 90 → 0.9 and 1 → 0.01 imply 100 ticks a second.
    const auto kernel = sysinfo::parseKernelCounters("cpu  9 9 9 9\ncpu0 100 20 30 400 50 6 7 8 90 1\ncpu1 1 2 3 4\n"
                                                     "intr 77 1 2\nctxt 5\nbtime 1000\nprocesses 42\n"
                                                     "procs_running 3\nprocs_blocked 1\n");
    ASSERT_TRUE(kernel);
    ASSERT_EQ(kernel->processors.size(), 2u);
    const auto& cpu0 = kernel->processors[0].seconds;
    EXPECT_DOUBLE_EQ(cpu0[sysinfo::CpuMode::user], 1.0);
    EXPECT_DOUBLE_EQ(cpu0[sysinfo::CpuMode::guestUser], 0.9);
    EXPECT_DOUBLE_EQ(cpu0[sysinfo::CpuMode::guestNice], 0.01);
    // An old kernel's four columns: the modes it does not count are absent, not zero.
    const auto& cpu1 = kernel->processors[1];
    EXPECT_EQ(cpu1.cpu, 1u);
    EXPECT_TRUE(cpu1.seconds.has(sysinfo::CpuMode::idle));
    EXPECT_FALSE(cpu1.seconds.has(sysinfo::CpuMode::iowait));
    // The first number after "intr" is the total, and "processes" becomes the fork count.
    EXPECT_EQ(kernel->figures[sysinfo::KernelFigure::interrupts], 77);
    EXPECT_EQ(kernel->figures[sysinfo::KernelFigure::forks], 42);
    // Text with only the aggregate line still parses, into no processors.
    EXPECT_TRUE(sysinfo::parseKernelCounters("cpu  1 2 3 4\nctxt 5\n")->processors.empty());
    // One column that is not a number fails the whole parse.
    EXPECT_FALSE(sysinfo::parseKernelCounters("cpu0 1 x 3 4\n"));
}

TEST(CounterParsers, MemoryFieldsKeepTheirUnits) {
    // kB fields are scaled by 1024 (1000 kB → 1024000) and parentheses in a name become an
    // underscore; a field without a unit stays a count and gets no _bytes suffix.
    const auto fields = sysinfo::parseMemoryFields("MemTotal: 1000 kB\nActive(anon): 2 kB\nHugePages_Total: 3\n");
    ASSERT_TRUE(fields);
    snapshot::MetricsReading reading;
    reading.counters.memory.value = *fields;
    const auto text = snapshot::formatMetrics(reading, "1.0");
    EXPECT_TRUE(has(text, "\nnode_memory_MemTotal_bytes 1024000\n"));
    EXPECT_TRUE(has(text, "\nnode_memory_Active_anon_bytes 2048\n"));
    EXPECT_TRUE(has(text, "\nnode_memory_HugePages_Total 3\n"));
    // A line without a colon fails, and so does empty text.
    EXPECT_FALSE(sysinfo::parseMemoryFields("MemTotal 1000 kB\n"));
    EXPECT_FALSE(sysinfo::parseMemoryFields(""));
}

TEST(CounterParsers, DiskStatsInBaseUnitsWithTheColumnsTheKernelHas) {
    // Sector counts are multiplied by 512 (3 → 1536 bytes) and milliseconds become seconds (4000 →
    // 4, 11000 → 11, 15000 → 15, 17000 → 17); the malformed sdc is dropped while the others are
    // kept.
    const auto disks = sysinfo::parseDiskStatsFigures(
        "8 0 sda 1 2 3 4000 5 6 7 8000 9 10000 11000\n"              // 11 columns: an old kernel
        "8 16 sdb 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15000 16 17000\n" // 17: discards and flushes
        "8 32 sdc 1 2 x 4 5 6 7 8 9 10 11\n");                       // malformed: left out
    ASSERT_EQ(disks.size(), 2u);
    const auto& sda = disks[0].figures;
    EXPECT_EQ(sda[sysinfo::DiskFigure::readBytes], 3 * 512);
    EXPECT_DOUBLE_EQ(sda[sysinfo::DiskFigure::readSeconds], 4);
    EXPECT_DOUBLE_EQ(sda[sysinfo::DiskFigure::ioWeightedSeconds], 11);
    // With 11 columns the discard figures are absent, not zero.
    EXPECT_FALSE(sda.has(sysinfo::DiskFigure::discardsCompleted));
    const auto& sdb = disks[1].figures;
    EXPECT_EQ(sdb[sysinfo::DiskFigure::discardedSectors], 14); // sectors, as the exporter leaves them
    EXPECT_DOUBLE_EQ(sdb[sysinfo::DiskFigure::discardSeconds], 15);
    EXPECT_DOUBLE_EQ(sdb[sysinfo::DiskFigure::flushSeconds], 17);
}

TEST(CounterParsers, ProtocolCountersTakeTheDefaultFields) {
    std::vector<sysinfo::NamedFigure> figures;
    // Header and value lines pair up by position, and only some fields are kept: ActiveOpens and
    // InErrs stay, MaxConn and RtoMin go; the names become Prefix_Field.
    ASSERT_TRUE(sysinfo::parseSnmpPairs("Tcp: MaxConn ActiveOpens InErrs RtoMin\nTcp: -1 7 2 200\n"
                                        "TcpExt: ListenDrops TW\nTcpExt: 3 9\n",
                                        figures));
    // The snmp6 names have their prefix split off the same way (Ip6InOctets → Ip6_InOctets) and
    // are appended after the snmp figures, in the same vector.
    sysinfo::parseSnmp6("Ip6InOctets 17\nIp6InReceives 5\nUdpLite6InErrors 4\n", figures);
    std::vector<std::string> names;
    for (const auto& figure : figures)
        names.push_back(figure.name + "=" + std::to_string(static_cast<int>(figure.value)));
    EXPECT_EQ(names, (std::vector<std::string>{"Tcp_ActiveOpens=7", "Tcp_InErrs=2", "TcpExt_ListenDrops=3",
                                               "Ip6_InOctets=17", "UdpLite6_InErrors=4"}));
    EXPECT_FALSE(sysinfo::parseSnmpPairs("Tcp: A B\nUdp: 1 2\n", figures)); // header and values disagree

    figures.clear();
    // With 4096 passed, the 3 of TCP mem gives TCP_mem_bytes 12288; the raw TCP_mem is kept too
    // and comes after the bytes figure.
    sysinfo::parseSockStatFigures("sockets: used 9\nTCP: inuse 2 mem 3\n", 4096, figures);
    names.clear();
    for (const auto& figure : figures)
        names.push_back(figure.name + "=" + std::to_string(static_cast<int>(figure.value)));
    EXPECT_EQ(names, (std::vector<std::string>{"sockets_used=9", "TCP_inuse=2", "TCP_mem_bytes=12288", "TCP_mem=3"}));
}

TEST(CounterParsers, LoadAverageOneRecordForTheScrapeAndTheThreadCount) {
    using Load = std::tuple<double, double, double, std::int64_t>;
    // Tasks is the total after the slash; only the first line counts, and a missing slash, an
    // empty or negative total, a non-number or too few fields all fail.
    const std::pair<std::string_view, std::optional<Load>> cases[] = {
        {"0.06 1.10 2.04 2/115 2378\n", Load{0.06, 1.10, 2.04, 115}},
        {"0.06 1.10 2.04 2/115 2378\n9 9 9 9/9 9\n", Load{0.06, 1.10, 2.04, 115}}, // the first line only
        {"0.06 x 2.04 2/115 2378\n", std::nullopt},
        {"0.06 0.10 0.04 2378\n", std::nullopt}, // no "running/total"
        {"0.06 0.10 0.04 2/ 2378\n", std::nullopt},
        {"0.06 0.10 0.04 2/-5 2378\n", std::nullopt},
        {"0.06 0.10 0.04\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const auto load = sysinfo::parseLoadAverage(text);
        // A failure is compared as nullopt, and a success must match all four numbers.
        EXPECT_EQ(load ? std::optional(Load{load->load1, load->load5, load->load15, load->tasks}) : std::nullopt, expected)
            << text;
    }
}

TEST(CounterParsers, PressureAndSmallTables) {
    sysinfo::Figures<sysinfo::Stall> stalls;
    // Kernels before 5.13 have no "full" line for the CPU: no stalled figure, not a zero one.
    ASSERT_TRUE(sysinfo::parsePressure("some avg10=1.00 avg60=0 avg300=0 total=2500000\n", sysinfo::Stall::cpuWaiting,
                                       sysinfo::Stall::cpuStalled, stalls));
    EXPECT_DOUBLE_EQ(stalls[sysinfo::Stall::cpuWaiting], 2.5);
    EXPECT_FALSE(stalls.has(sysinfo::Stall::cpuStalled));
    // Empty text fails.
    EXPECT_FALSE(sysinfo::parsePressure("", sysinfo::Stall::ioWaiting, sysinfo::Stall::ioStalled, stalls));

    // A file-nr with a single field fails.
    EXPECT_FALSE(sysinfo::parseFileNr("1150\n"));

    // Single and double quotes are stripped and lines beginning with # are skipped.
    const auto release = sysinfo::parseOsRelease("NAME='Ubuntu'\nVERSION_ID=\"22.04\"\n# ID=no\nID=ubuntu\n");
    EXPECT_EQ(release.versionNumber, 22.04);
    // The version number keeps the part before a second dot (12.3.1 → 12.3), and a version that is
    // not a number gives none.
    EXPECT_EQ(sysinfo::parseOsRelease("VERSION_ID=12.3.1\n").versionNumber, 12.3);
    EXPECT_EQ(sysinfo::parseOsRelease("VERSION_ID=rolling\n").versionNumber, std::nullopt);
}

TEST(CounterParsers, OwnProcessStatWithBlanksInItsName) {
    sysinfo::Figures<sysinfo::SelfFigure> self;
    // The name holds ") ", so the fields must be counted from its last ')'. utime 250 + stime 50 =
    // 300 ticks → 3 s; starttime 1000 ticks → 10 s, added to 2000 → 2010; rss 10 pages × 4096 →
    // 40960.
    const std::string stat = "7 (a) b) S 1 7 7 0 -1 0 0 0 0 0 250 50 0 0 20 0 1 0 1000 4096000 10 0 0\n";
    ASSERT_TRUE(sysinfo::parseSelfStat(stat, 2000, 4096, self));
    EXPECT_DOUBLE_EQ(self[sysinfo::SelfFigure::cpuSeconds], 3);
    EXPECT_DOUBLE_EQ(self[sysinfo::SelfFigure::startTime], 2010);
    EXPECT_DOUBLE_EQ(self[sysinfo::SelfFigure::virtualBytes], 4096000);
    EXPECT_DOUBLE_EQ(self[sysinfo::SelfFigure::residentBytes], 40960);
    // A line with too few fields after the name fails.
    EXPECT_FALSE(sysinfo::parseSelfStat("7 (a) S 1 2\n", 0, 4096, self));
    // The first number, the soft limit, is the one returned.
    EXPECT_EQ(
        sysinfo::parseOpenFilesLimit("Max open files            1024                 524288               files\n"),
        1024);
}

} // namespace
