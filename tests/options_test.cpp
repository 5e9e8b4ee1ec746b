// The command line: what each argument list means or why it is refused, the help text made from
// the option list, and the dashboard address the options lead to.
#include "options/options.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using options::Action;
using options::Platform;

// The outcome expected from one accepted command line. Its defaults are what a bare command line
// gives: port 8888, no bind address (compared as ""), and the browser opens. A case lists only the
// leading fields it changes, so {Action::run, 9000} keeps bind "" and browser true.
struct Meaning {
    Action action;
    std::uint16_t port = 8888;
    std::string bind = "";
    bool browser = true;
};

// Splits on whitespace with no quoting, so "" gives an empty argument list. An argument holding a
// space, such as "80 ", cannot be written this way, which is why the refused cases give their
// vectors directly.
std::vector<std::string> words(std::string_view line) {
    std::istringstream in{std::string(line)};
    std::vector<std::string> result;
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

TEST(Options, AcceptedCommandLines) {
    // Each case holds the platform, a line that words() splits into arguments, and the meaning it
    // must produce.
    const std::tuple<Platform, std::string, Meaning> cases[] = {
        {Platform::posix, "", {Action::run}},
        {Platform::posix, "--port 9000", {Action::run, 9000}},
        {Platform::posix, "--port=65535", {Action::run, 65535}},
        {Platform::posix, "--port 1", {Action::run, 1}},
        {Platform::posix, "--port 08080", {Action::run, 8080}},
        {Platform::posix, "--bind 127.0.0.1", {Action::run, 8888, "127.0.0.1"}},
        {Platform::posix, "--bind=::1 --port 9000", {Action::run, 9000, "::1"}},
        {Platform::posix, "--bind 0.0.0.0", {Action::run, 8888, "0.0.0.0"}},
        {Platform::posix, "--bind ::", {Action::run, 8888, "::"}},
        {Platform::posix, "--no-browser", {Action::run, 8888, "", false}},
        {Platform::posix, "--no-browser --bind 192.168.1.20 --port 80", {Action::run, 80, "192.168.1.20", false}},
        {Platform::posix, "--version", {Action::version}},
        {Platform::posix, "-h", {Action::help}},
        {Platform::posix, "--port 9000 --help", {Action::help}},
        {Platform::posix, "--help --version", {Action::help}},
        {Platform::windows, "--no-browser --port 9000", {Action::run, 9000, "", false}},
        // A service never opens a browser; its options pass through to its command line.
        {Platform::windows, "--install-service", {Action::installService, 8888, "", false}},
        {Platform::windows, "--install-service --port 9100 --bind 127.0.0.1",
         {Action::installService, 9100, "127.0.0.1", false}},
        {Platform::windows, "--service --port 9100", {Action::runService, 9100, "", false}},
        {Platform::windows, "--uninstall-service", {Action::uninstallService}},
    };
    for (const auto& [platform, line, meaning] : cases) {
        const auto command = options::parse(words(line), platform);
        // Stops at the first refused line and prints it with parse's message, so the checks below
        // never read a result that is an error.
        ASSERT_TRUE(command) << line << ": " << command.error();
        EXPECT_EQ(command->action, meaning.action) << line;
        // For help and version only the action is compared, so the Meaning defaults in those cases
        // are not checked against settings.
        if (meaning.action == Action::help || meaning.action == Action::version) continue;
        EXPECT_EQ(command->settings.port, meaning.port) << line;
        // An absent bind is mapped to "" so that it compares equal to Meaning's default. A present
        // one is compared in its text form, e.g. "::1".
        EXPECT_EQ(command->settings.bind ? command->settings.bind->to_string() : "", meaning.bind) << line;
        EXPECT_EQ(command->settings.openBrowser, meaning.browser) << line;
    }
}

TEST(Options, RefusedCommandLinesSayWhyInOneLine) {
    const std::tuple<Platform, std::vector<std::string>, std::string> cases[] = {
        {Platform::posix, {"--verbose"}, "velkaro: unknown option: --verbose"},
        {Platform::posix, {"-p", "9000"}, "velkaro: unknown option: -p"},
        {Platform::posix, {"--help=1"}, "velkaro: --help takes no value"},
        {Platform::posix, {"9000"}, "velkaro: unexpected argument: 9000"},
        {Platform::posix, {"--port"}, "velkaro: --port needs a value"},
        {Platform::posix, {"--port="}, "velkaro: --port needs a value"},
        {Platform::posix, {"--port", "http"}, "velkaro: --port: not a number: 'http'"},
        {Platform::posix, {"--port", "-1"}, "velkaro: --port: not a number: '-1'"},
        {Platform::posix, {"--port", "+80"}, "velkaro: --port: not a number: '+80'"},
        {Platform::posix, {"--port", "80 "}, "velkaro: --port: not a number: '80 '"},
        {Platform::posix, {"--port", "--no-browser"}, "velkaro: --port: not a number: '--no-browser'"},
        {Platform::posix, {"--port", "0"}, "velkaro: --port: out of range (1 to 65535): 0"},
        {Platform::posix, {"--port", "65536"}, "velkaro: --port: out of range (1 to 65535): 65536"},
        {Platform::posix, {"--port", "99999999999999999999999"},
         "velkaro: --port: out of range (1 to 65535): 99999999999999999999999"},
        {Platform::posix, {"--bind", "localhost"}, "velkaro: --bind: not an IPv4 or IPv6 address: 'localhost'"},
        {Platform::posix, {"--bind", "127.1"}, "velkaro: --bind: not an IPv4 or IPv6 address: '127.1'"},
        {Platform::posix, {"--bind", "0x7f.0.0.1"}, "velkaro: --bind: not an IPv4 or IPv6 address: '0x7f.0.0.1'"},
        {Platform::posix, {"--bind", "127.0.0.256"}, "velkaro: --bind: not an IPv4 or IPv6 address: '127.0.0.256'"},
        {Platform::posix, {"--bind", "[::1]"}, "velkaro: --bind: not an IPv4 or IPv6 address: '[::1]'"},
        {Platform::posix, {"--bind", "127.0.0.1:9000"}, "velkaro: --bind: not an IPv4 or IPv6 address: '127.0.0.1:9000'"},
        {Platform::posix, {"--bind", "fe80::1%eth0"}, "velkaro: --bind: an address with a zone is not supported: 'fe80::1%eth0'"},
        // What the line quotes of an argument is short and printable, however long or odd it is.
        {Platform::posix, {"--port", std::string(900'000, '9')},
         "velkaro: --port: out of range (1 to 65535): " + std::string(42, '9') + "…" + std::string(21, '9')},
        {Platform::posix, {"--x\x1b]0;title\a"}, "velkaro: unknown option: --x\\u{001B}]0;title\\u{0007}"},
        {Platform::posix, {"--port", "1", "--port", "2"}, "velkaro: --port given twice"},
        {Platform::posix, {"--no-browser", "--no-browser"}, "velkaro: --no-browser given twice"},
        {Platform::posix, {"-h", "--help"}, "velkaro: --help given twice"},
        // An error anywhere wins over a request for help.
        {Platform::posix, {"--help", "--bogus"}, "velkaro: unknown option: --bogus"},
        {Platform::posix, {"--install-service"}, "velkaro: --install-service exists on Windows only"},
        {Platform::posix, {"--service"}, "velkaro: --service exists on Windows only"},
        {Platform::windows, {"/?"}, "velkaro: unexpected argument: /?"},
        {Platform::windows, {"--install-service", "--uninstall-service"},
         "velkaro: --install-service and --uninstall-service do not go together"},
        {Platform::windows, {"--service", "--install-service"},
         "velkaro: --install-service and --service do not go together"},
        {Platform::windows, {"--uninstall-service", "--port", "9000"}, "velkaro: --uninstall-service takes no other option"},
    };
    for (const auto& [platform, arguments, error] : cases) {
        const auto command = options::parse(arguments, platform);
        // If parse accepted the line, the expected message is printed. Otherwise the message must
        // match exactly, including the "velkaro: " prefix.
        ASSERT_FALSE(command) << error;
        EXPECT_EQ(command.error(), error);
    }
}

TEST(Options, HelpListsEveryOptionOfThePlatformWithItsDefault) {
    for (const auto platform : {Platform::posix, Platform::windows}) {
        const auto help = options::helpText(platform);
        // The help of each platform opens with that same platform's usage text.
        EXPECT_TRUE(help.starts_with(options::usage(platform)));
        // The help with its wrapped lines joined, as one run of words.
        std::string joined;
        // Rejoining with single spaces turns a break between "(default:" and its value into one
        // space, so the search below still matches the whole phrase.
        for (const auto& word : words(help)) joined += word + " ";
        for (const auto& option : options::optionList()) {
            const bool listed = help.find("  " + std::string(option.name)) != std::string::npos ||
                                help.find(", " + std::string(option.name)) != std::string::npos;
            // Windows-only options must appear in the Windows help and never in the posix help,
            // and every other option must appear in both.
            EXPECT_EQ(listed, !option.windowsOnly || platform == Platform::windows) << option.name;
            if (!listed) continue;
            if (!option.alias.empty()) {
                // An alias is printed before its option, followed by a comma.
                EXPECT_NE(help.find(std::string(option.alias) + ", "), std::string::npos);
            }
            if (!option.defaultText.empty()) {
                EXPECT_NE(joined.find("(default: " + std::string(option.defaultText) + ")"), std::string::npos)
                    << option.name;
            }
        }
        EXPECT_NE(help.find("--bind 127.0.0.1"), std::string::npos) << "the line on the default's security";
        std::istringstream lines(help);
        // Every line, on both platforms, is at most 80 bytes. size() counts bytes, so a non-ASCII
        // character counts as more than one.
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    }
    EXPECT_EQ(options::versionText(), "velkaro 1.0.0\n");
}

TEST(Options, ServiceGetsTheGivenOptionsThatItsCommandLineReadsBack) {
    // Each pair is an install line and the service arguments it must yield, joined by spaces. A
    // port equal to the default 8888 yields nothing, --no-browser is dropped, and the output is
    // ordered port then bind whatever the input order, with "=" forms split into two arguments.
    const std::pair<std::string, std::string> cases[] = {
        {"--install-service", ""},
        {"--install-service --port 8888", ""},
        {"--install-service --port 9100", "--port 9100"},
        {"--install-service --bind=::1 --port=9100", "--port 9100 --bind ::1"},
        {"--install-service --bind 127.0.0.1 --no-browser", "--bind 127.0.0.1"},
        {"--install-service --web-config C:\\Velkaro\\web.yml", "--web-config C:\\Velkaro\\web.yml"},
    };
    for (const auto& [line, passed] : cases) {
        const auto installing = options::parse(words(line), Platform::windows);
        ASSERT_TRUE(installing) << line;
        const auto arguments = options::serviceArguments(installing->settings);
        std::string joined;
        // The join puts one space between arguments and none in front, so an empty list gives "".
        for (const auto& argument : arguments) joined += (joined.empty() ? "" : " ") + argument;
        EXPECT_EQ(joined, passed) << line;
        auto serviceLine = arguments;
        // Prepending "--service" rebuilds the command line the service runs with. Parsing it back
        // checks that whatever was left out still comes back equal through the defaults.
        serviceLine.insert(serviceLine.begin(), "--service");
        const auto running = options::parse(serviceLine, Platform::windows);
        ASSERT_TRUE(running) << line;
        EXPECT_EQ(running->action, Action::runService);
        EXPECT_EQ(running->settings.port, installing->settings.port) << line;
        EXPECT_EQ(running->settings.bind, installing->settings.bind) << line;
        EXPECT_EQ(running->settings.webConfig, installing->settings.webConfig) << line;
        // The service never opens a browser, whatever the install line said.
        EXPECT_FALSE(running->settings.openBrowser);
    }
}

TEST(Options, DashboardAddressFollowsPortAndBoundAddress) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "http://localhost:8888"},
        {"--port 9000", "http://localhost:9000"},
        {"--bind 0.0.0.0 --port 9000", "http://localhost:9000"},
        {"--bind ::", "http://localhost:8888"},
        {"--bind 127.0.0.1 --port 9000", "http://127.0.0.1:9000"},
        {"--bind ::1", "http://[::1]:8888"},
        {"--bind 192.168.1.20", "http://192.168.1.20:8888"},
    };
    // Each parse result is dereferenced unchecked, so every line here must be one that parse
    // accepts.
    for (const auto& [line, address] : cases)
        EXPECT_EQ(options::dashboardAddress(options::parse(words(line), Platform::posix)->settings), address) << line;
    // TLS from the web configuration changes the scheme only.
    const auto bound = options::parse(words("--bind ::1 --port 9443 --web-config web.yml"), Platform::posix)->settings;
    // Passing true picks https. The host and port follow the same rules as the cases above.
    EXPECT_EQ(options::dashboardAddress(bound, true), "https://[::1]:9443");
    EXPECT_EQ(bound.webConfig, "web.yml");
}

TEST(Options, WebConfigNeedsAFileAndIsNotForRemoval) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--web-config"}, "velkaro: --web-config needs a value"},
        {{"--web-config="}, "velkaro: --web-config needs a value"},
        {{"--web-config", "a.yml", "--web-config", "b.yml"}, "velkaro: --web-config given twice"},
    };
    for (const auto& [arguments, error] : cases) {
        const auto command = options::parse(arguments, Platform::posix);
        ASSERT_FALSE(command) << error;
        EXPECT_EQ(command.error(), error);
    }
    // --web-config counts as an "other option" for removal just like --port, so it gets the same
    // message.
    const auto removal = options::parse(std::vector<std::string>{"--uninstall-service", "--web-config", "w.yml"}, Platform::windows);
    ASSERT_FALSE(removal);
    EXPECT_EQ(removal.error(), "velkaro: --uninstall-service takes no other option");
}

} // namespace
