#pragma once
// The command line: one list of the options, from which the help text is made (and against which a
// manual page can be checked), and a pure parser from the arguments to a command or a usage error.
#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace options {

// The service options exist on Windows only; the parser and the help text are the same code on both.
enum class Platform { posix, windows };

enum class Id { port, bind, webConfig, noBrowser, installService, uninstallService, service, version, help };

struct Option {
    Id id;
    std::string_view name;        // "--port"
    std::string_view alias;       // "-h", or empty
    std::string_view value;       // the value's name in the help ("N"), empty for a switch
    std::string_view help;        // one line
    std::string_view defaultText; // shown as "(default: ...)", empty when there is none
    bool windowsOnly = false;
};

// Every option, in the order of the help text.
std::span<const Option> optionList();

constexpr std::uint16_t defaultPort = 8888;

struct Settings {
    std::uint16_t port = defaultPort;
    std::optional<boost::asio::ip::address> bind; // none: every interface, IPv6 and IPv4
    std::optional<std::string> webConfig;          // the web configuration file, as given (UTF-8)
    bool openBrowser = true;
};

enum class Action { run, help, version, installService, uninstallService, runService };

struct Command {
    Action action = Action::run;
    Settings settings;
};

// The arguments after the program's name. The error is one line without a line feed.
std::expected<Command, std::string> parse(std::span<const std::string> arguments, Platform platform);

// The options a service is installed with, as its command line passes them on: only those that
// differ from the defaults, so the service's command line stays as short as the user's.
std::vector<std::string> serviceArguments(const Settings& settings);

// The synopsis lines, each ending in a line feed: what follows a usage error.
std::string usage(Platform platform);

// The synopsis, every option of the platform with its default, and the security of the default.
std::string helpText(Platform platform);

// "velkaro 1.0.0\n"
std::string versionText();

// The address the banner prints, the probe asks and the browser opens: localhost on a wildcard
// bind, else the bound address itself ("http://127.0.0.1:9000", "http://[::1]:9000"); https://
// when the web configuration turns TLS on.
std::string dashboardAddress(const Settings& settings, bool tls = false);

// The platform this executable was built for, and its arguments as UTF-8 (on Windows from the
// UTF-16 command line, whatever the code page).
Platform currentPlatform();
std::vector<std::string> processArguments(int argc, char** argv);

} // namespace options
