#pragma once
// A minimal HTTP client for the readiness probe: http and https URLs, never a proxy. Over https it
// checks no certificate: it asks its own server, which may well have a self-made one.
#include "http/probe_verdict.h"

#include <chrono>
#include <expected>
#include <string>

namespace http {

struct Url {
    std::string host;
    std::string port;
    std::string target; // path and query
    bool secure = false; // https
};

// "http://host[:port][/path]" or "https://..."; other schemes fail.
std::expected<Url, std::string> parseUrl(std::string_view text);

// The URL that a Location value names, seen from the URL that carried it.
std::expected<Url, std::string> resolveLocation(const Url& base, std::string_view location);

// GETs the URL, following redirects with at most maxRequests requests in all, and tells how it
// ended: the final status, or how far the last request got and why it stopped. The whole
// exchange, redirects included, must end within the timeout. No body is read.
ProbeOutcome probe(const std::string& url, std::chrono::milliseconds timeout, int maxRequests);

} // namespace http
