/*
 * Decides whether a Host value names this machine by a loopback name or address. admitsHost strips
 * an optional numeric port, then tries three readers in turn: a localhost name, a strict dotted
 * quad starting with 127, and a bracketed IPv6 loopback address. Each reader checks the characters
 * itself before any address parser sees them. isLoopbackAddress serves the bracket reader and also
 * judges a bind address.
 */
#include "http/loopback_hosts.h"

#include <algorithm>

namespace http {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Lowers ASCII letters only, with no dependence on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the first argument is lowered, so the second must already be lower case.
bool equalsIgnoringCase(std::string_view text, std::string_view lowerCase) {
    return text.size() == lowerCase.size() &&
           std::equal(text.begin(), text.end(), lowerCase.begin(), [](char a, char b) { return lower(a) == b; });
}

// "localhost", or labels of letters, digits and hyphens followed by ".localhost".
bool isLocalhostName(std::string_view name) {
    constexpr std::string_view localhost = "localhost";
    if (equalsIgnoringCase(name, localhost)) return true;
    // ".localhost" (10 characters) leaves no room for a label and fails, while "x.localhost" (11
    // characters) leaves the label "x".
    if (name.size() <= localhost.size() + 1) return false;
    const auto labels = name.substr(0, name.size() - localhost.size() - 1);
    if (name[labels.size()] != '.' || !equalsIgnoringCase(name.substr(labels.size() + 1), localhost)) return false;
    bool labelStarted = false;
    // An empty label, from a leading dot or two dots in a row, fails at the dot. The final
    // labelStarted check rejects an empty last label, as in "a..localhost".
    for (const char c : labels) {
        if (c == '.') {
            if (!labelStarted) return false;
            labelStarted = false;
        } else if (isDigit(c) || c == '-' || (lower(c) >= 'a' && lower(c) <= 'z')) {
            labelStarted = true;
        } else {
            return false;
        }
    }
    return labelStarted;
}

// Four decimal numbers of at most 255 without leading zeros, the form a browser sends: other
// readings ("127.1", "0177.0.0.1") differ between parsers, and only a hand-made request has them.
bool isLoopbackDottedQuad(std::string_view text) {
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (!text.starts_with('.')) return false;
            text.remove_prefix(1);
        }
        // When every remaining character is a digit, find_first_not_of returns npos, which min
        // clamps to the size.
        const auto digits = std::min(text.find_first_not_of("0123456789"), text.size());
        if (digits == 0 || digits > 3 || (digits > 1 && text[0] == '0')) return false;
        int value = 0;
        for (const char c : text.substr(0, digits)) value = value * 10 + (c - '0');
        if (value > 255 || (part == 0 && value != 127)) return false;
        text.remove_prefix(digits);
    }
    return text.empty();
}

// "[...]" holding an IPv6 address without a zone.
bool isLoopbackBracketed(std::string_view text) {
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
    const auto inside = text.substr(1, text.size() - 2);
    // The filter rejects '%', so a zoned address like "[::1%1]" fails before parsing.
    if (inside.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) return false;
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address_v6(std::string(inside), ec);
    return !ec && isLoopbackAddress(address);
}

} // namespace

bool isLoopbackAddress(const boost::asio::ip::address& address) {
    if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_bytes()[0] == 127;
    return v6.is_loopback();
}

bool listensOnLoopbackAlone(const std::optional<boost::asio::ip::address>& bind) {
    return bind.has_value() && isLoopbackAddress(*bind);
}

bool admitsHost(std::optional<std::string_view> host, bool loopbackOnly) {
    if (!loopbackOnly) return true;
    if (!host) return false;
    auto name = *host;
    if (name.empty()) return false;
    // The port, if any, follows the last colon outside the brackets of an IPv6 address.
    const auto colon = name.rfind(':');
    // In "[::1]:8080" the last colon follows ']', so the port is split off. In "[::1]" the ']'
    // comes after the last colon, so nothing is split. Without a leading '[', as in
    // "localhost:80", the last colon always splits.
    if (colon != std::string_view::npos && (name.front() != '[' || name.rfind(']') < colon)) {
        const auto port = name.substr(colon + 1);
        // This checks the number of digits, not the numeric range, so "99999" passes as a port.
        if (port.empty() || port.size() > 5 || !std::ranges::all_of(port, isDigit)) return false;
        name = name.substr(0, colon);
    }
    return isLocalhostName(name) || isLoopbackDottedQuad(name) || isLoopbackBracketed(name);
}

} // namespace http
