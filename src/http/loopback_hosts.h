#pragma once
// Which requests a server that only this machine can reach answers. A page whose name an attacker
// rebinds to 127.0.0.1 (DNS rebinding) is same-origin with that name, so the browser lets it read
// every reply; the Host it sends still carries the attacker's name, while a request meant for this
// server names it by a loopback name or address, which no one outside can make resolve elsewhere.
#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string_view>

namespace http {

// 127.0.0.0/8, ::1, and 127.0.0.0/8 as IPv4-mapped IPv6 (::ffff:127.0.0.1).
bool isLoopbackAddress(const boost::asio::ip::address& address);

// Whether only this machine can connect to a server bound to the address (none: every interface).
bool listensOnLoopbackAlone(const std::optional<boost::asio::ip::address>& bind);

// Whether a request whose Host field is `host` (none: absent, as HTTP/1.0 allows) may be answered.
// A server reachable from other machines answers any. One on loopback alone answers "localhost", a
// name under ".localhost" (RFC 6761: resolvers and browsers keep them on loopback), an address of
// 127.0.0.0/8 in dotted-quad form or a loopback IPv6 address in brackets, each with or without a
// port, letters in any case; it refuses a trailing dot ("localhost.", whose lookup is the resolver's
// to decide) and a request without Host.
bool admitsHost(std::optional<std::string_view> host, bool loopbackOnly);

} // namespace http
