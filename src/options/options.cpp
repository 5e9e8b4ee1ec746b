/*
 * Turns the argument list into a Command (settings plus one action) and writes the usage, help and
 * version texts, all from the one option table. parse runs in two passes. First it matches each
 * argument to a table entry by name or alias and takes its value, rejecting unknown, Windows-only,
 * repeated or wrongly valued options. Then it settles the action: help and version win outright,
 * at most one service action may be given, and service actions never open a browser.
 * serviceArguments goes the other way, giving back the options that reproduce the non-default
 * settings. dashboardAddress gives the URL the console prints and probes.
 */
#include "options/options.h"

#include "console/excerpt.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace options {
namespace {

// The one list: the help text is written from it, and the manual page is checked against it.
constexpr std::array optionTable{
    Option{Id::port, "--port", "", "N", "TCP port to listen on, 1 to 65535", "8888"},
    Option{Id::bind, "--bind", "", "ADDRESS", "IPv4 or IPv6 address to listen on: 127.0.0.1, ::1, ...",
           "every interface, IPv6 and IPv4"},
    Option{Id::webConfig, "--web-config", "", "FILE",
           "TLS and basic auth from a web configuration file in the format of the Prometheus exporters' "
           "--web.config.file; read again when it changes",
           "none: plain HTTP, no password"},
    Option{Id::noBrowser, "--no-browser", "", "", "do not open the dashboard in a browser at start", ""},
    Option{Id::installService, "--install-service", "", "",
           "register the Windows service Velkaro with the --port, --bind and --web-config given (as administrator)", "", true},
    Option{Id::uninstallService, "--uninstall-service", "", "", "stop the Windows service Velkaro and remove it", "",
           true},
    Option{Id::service, "--service", "", "", "the service's own command line, for the service manager", "", true},
    Option{Id::version, "--version", "", "", "print the version and exit", ""},
    Option{Id::help, "--help", "-h", "", "print this help and exit", ""},
};

constexpr std::string_view program = "velkaro";

// Windows-only options are listed and accepted only on Windows; on POSIX, help leaves them out and
// parse refuses them.
bool offered(const Option& option, Platform platform) { return !option.windowsOnly || platform == Platform::windows; }

// The id must be one of the table's, since the result of find is dereferenced without a check
// against the end.
const Option& optionOf(Id id) { return *std::ranges::find(optionTable, id, &Option::id); }

// "[--port N]" for an option with a value, "[--no-browser]" for a flag.
std::string synopsisItem(const Option& option) {
    return "[" + std::string(option.name) + (option.value.empty() ? "" : " " + std::string(option.value)) + "]";
}

// Every message starts with the program's name, so "--port: not a number: x" reads "velkaro:
// --port: not a number: x".
std::unexpected<std::string> failure(std::string text) { return std::unexpected(std::string(program) + ": " + text); }

// Checking for digits first rejects an empty text, signs and spaces before from_chars sees them.
// "0" and "70000" then fail the range check, as does a digit run too long for 64 bits, which
// from_chars reports as out of range. "08080" passes as 8080.
std::expected<std::uint16_t, std::string> parsePort(std::string_view text) {
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return failure("--port: not a number: " + console::excerpt(text));
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || value < 1 || value > 65535)
        return failure("--port: out of range (1 to 65535): " + console::shortened(text));
    return static_cast<std::uint16_t>(value);
}

std::expected<boost::asio::ip::address, std::string> parseAddress(std::string_view text) {
    // A zone ("fe80::1%eth0") would need its own form in the dashboard address; not worth it here.
    if (text.find('%') != std::string_view::npos)
        return failure("--bind: an address with a zone is not supported: " + console::excerpt(text));
    // Windows' own parser also takes other forms ("127.1", "[::1]", "127.0.0.1:80"); the same text
    // must mean the same on both systems, so an address is its bare form only, IPv4 four dotted numbers.
    const auto dottedQuad = [&] {
        // Counts the dot-separated parts and each part's digits: "127.1" has two parts, "1..2.3"
        // meets a dot with no digits, and "1.2.3." ends on one. Values above 255 are left to
        // make_address.
        int parts = 1;
        std::size_t digits = 0;
        for (const char c : text) {
            if (c == '.') {
                if (digits == 0) return false;
                ++parts;
                digits = 0;
            } else if (c < '0' || c > '9' || ++digits > 3) {
                return false;
            }
        }
        return parts == 4 && digits > 0;
    };
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(std::string(text), ec);
    // The character set rules out brackets, ports and whitespace while letting IPv6 hex and colons
    // through. An IPv4 result must also be four dotted numbers.
    if (ec || text.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos ||
        (address.is_v4() && !dottedQuad()))
        return failure("--bind: not an IPv4 or IPv6 address: " + console::excerpt(text));
    return address;
}

} // namespace

std::span<const Option> optionList() { return optionTable; }

std::expected<Command, std::string> parse(std::span<const std::string> arguments, Platform platform) {
    Command command;
    // One flag per table entry, indexed by its position in optionTable, so a repeated option is
    // caught whatever name or alias it came under.
    std::array<bool, optionTable.size()> seen{};
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // Bare words and a lone "-" are refused: there are no positional arguments.
        if (!argument.starts_with('-') || argument == "-")
            return failure("unexpected argument: " + console::shortened(argument));
        // Only long options may carry "=value". "-h=x" keeps the whole text as its name and so is
        // an unknown option.
        const auto equals = argument.starts_with("--") ? argument.find('=') : std::string_view::npos;
        const auto name = argument.substr(0, equals);
        const auto found = std::ranges::find_if(optionTable, [&](const Option& option) {
            return option.name == name || (!option.alias.empty() && option.alias == name);
        });
        if (found == optionTable.end()) return failure("unknown option: " + console::shortened(name));
        const Option& option = *found;
        if (!offered(option, platform)) return failure(std::string(option.name) + " exists on Windows only");
        auto& given = seen[static_cast<std::size_t>(found - optionTable.begin())];
        if (given) return failure(std::string(option.name) + " given twice");
        given = true;

        // A value comes after "=" or from the next argument. "--port=" and a trailing "--port"
        // both leave it empty and fail below. "--port --bind" takes "--bind" as the port and fails
        // in parsePort.
        std::string_view value;
        if (option.value.empty()) {
            if (equals != std::string_view::npos) return failure(std::string(option.name) + " takes no value");
        } else if (equals != std::string_view::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            value = arguments[++i];
        }
        if (!option.value.empty() && value.empty()) return failure(std::string(option.name) + " needs a value");

        switch (option.id) {
        case Id::port: {
            const auto port = parsePort(value);
            if (!port) return std::unexpected(port.error());
            command.settings.port = *port;
            break;
        }
        case Id::bind: {
            const auto address = parseAddress(value);
            if (!address) return std::unexpected(address.error());
            command.settings.bind = *address;
            break;
        }
        case Id::webConfig:
            command.settings.webConfig = std::string(value);
            break;
        case Id::noBrowser:
            command.settings.openBrowser = false;
            break;
        default:
            break;
        }
    }

    // Looks an option up by id rather than by name, so aliases count too.
    const auto has = [&](Id id) {
        const auto at = static_cast<std::size_t>(std::ranges::find(optionTable, id, &Option::id) - optionTable.begin());
        return at < seen.size() && seen[at];
    };
    // Asking for help or the version answers that and nothing else, whatever else was given.
    if (has(Id::help)) return Command{Action::help, {}};
    if (has(Id::version)) return Command{Action::version, {}};

    constexpr std::array serviceActions{std::pair{Id::installService, Action::installService},
                                        std::pair{Id::uninstallService, Action::uninstallService},
                                        std::pair{Id::service, Action::runService}};
    const Option* chosen = nullptr;
    // Goes through serviceActions in order, so "--service --install-service" fails with
    // "--install-service and --service do not go together".
    for (const auto& [id, action] : serviceActions) {
        if (!has(id)) continue;
        if (chosen != nullptr)
            return failure(std::string(chosen->name) + " and " + std::string(optionOf(id).name) +
                           " do not go together");
        chosen = &optionOf(id);
        command.action = action;
    }
    // Checked after the service-action loop, so "--uninstall-service --port 1" fails here. Help
    // and version have already returned above.
    if (command.action == Action::uninstallService &&
        (has(Id::port) || has(Id::bind) || has(Id::webConfig) || has(Id::noBrowser)))
        return failure("--uninstall-service takes no other option");
    // A service never opens a browser, whether or not --no-browser says so.
    if (command.action == Action::installService || command.action == Action::runService)
        command.settings.openBrowser = false;
    return command;
}

std::vector<std::string> serviceArguments(const Settings& settings) {
    std::vector<std::string> arguments;
    if (settings.port != defaultPort) arguments.insert(arguments.end(), {"--port", std::to_string(settings.port)});
    if (settings.bind) arguments.insert(arguments.end(), {"--bind", settings.bind->to_string()});
    if (settings.webConfig) arguments.insert(arguments.end(), {"--web-config", *settings.webConfig});
    return arguments;
}

std::string usage(Platform platform) {
    // Seven spaces, so each later synopsis line starts under the program name in the first one.
    const std::string indent(std::string("Usage: ").size(), ' ');
    std::string text = "Usage: " + std::string(program);
    for (const Id id : {Id::port, Id::bind, Id::webConfig, Id::noBrowser})
        text += " " + synopsisItem(optionOf(id));
    text += "\n";
    if (platform == Platform::windows) {
        text += indent + std::string(program) + " " + std::string(optionOf(Id::installService).name);
        for (const Id id : {Id::port, Id::bind, Id::webConfig})
            text += " " + synopsisItem(optionOf(id));
        text += "\n" + indent + std::string(program) + " " + std::string(optionOf(Id::uninstallService).name) + "\n";
    }
    return text + indent + std::string(program) + " " + std::string(optionOf(Id::version).name) + " | " +
           std::string(optionOf(Id::help).name) + "\n";
}

std::string helpText(Platform platform) {
    std::string text = usage(platform);
    text += "\nA local system monitor: its dashboard in the browser, /api/stats (JSON) and\n"
            "/metrics (Prometheus) over HTTP.\n\nOptions:\n";
    const auto label = [](const Option& option) {
        std::string item = option.alias.empty() ? "" : std::string(option.alias) + ", ";
        item += option.name;
        if (!option.value.empty()) item += " " + std::string(option.value);
        return item;
    };
    // Sized from the longest label among the options offered on this platform. Each line starts
    // with two spaces and the label, so the extra four columns leave at least two spaces before
    // the help text.
    std::size_t width = 0;
    for (const auto& option : optionTable)
        if (offered(option, platform)) width = std::max(width, label(option).size());
    // Each option's text wraps at 80 columns under itself.
    const std::size_t column = width + 4;
    for (const auto& option : optionTable) {
        if (!offered(option, platform)) continue;
        std::string words(option.help);
        if (!option.defaultText.empty()) words += " (default: " + std::string(option.defaultText) + ")";
        auto line = "  " + label(option);
        line.resize(column, ' ');
        std::size_t start = 0;
        while (start < words.size()) {
            auto end = words.find(' ', start);
            if (end == std::string::npos) end = words.size();
            const auto word = std::string_view(words).substr(start, end - start);
            // A word joins the current line if the line stays within 80 columns. Otherwise the
            // line is written out and a new one starts, indented to column. Words are never split,
            // and the first word after a label stays on its line even when it is longer.
            if (line.size() > column && line.size() + 1 + word.size() > 80) {
                text += line + "\n";
                line = std::string(column, ' ');
            } else if (line.size() > column) {
                line += ' ';
            }
            line += word;
            // After the last word, end is words.size(), so start moves past the end and the loop
            // stops.
            start = end + 1;
        }
        text += line + "\n";
    }
    text += "\nBy default anyone on the network can read it: --bind 127.0.0.1 keeps it local,\n"
            "--web-config adds TLS and a password.\n";
    return text;
}

std::string versionText() { return std::string(program) + " " + VELKARO_VERSION + "\n"; }

std::string dashboardAddress(const Settings& settings, bool tls) {
    const auto port = std::to_string(settings.port);
    const std::string scheme = tls ? "https://" : "http://";
    if (!settings.bind || settings.bind->is_unspecified()) return scheme + "localhost:" + port;
    if (settings.bind->is_v6()) return scheme + "[" + settings.bind->to_string() + "]:" + port;
    return scheme + settings.bind->to_string() + ":" + port;
}

} // namespace options
