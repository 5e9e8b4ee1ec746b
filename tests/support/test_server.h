#pragma once
// An in-process server on an ephemeral loopback port, and a raw client that reads a whole exchange.
#include "http/router.h"
#include "http/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct TestServer {
    boost::asio::io_context io;
    http::Router router;
    std::uint16_t port = 0;
    std::vector<std::jthread> threads;

    // On every interface unless given an address; with loopbackOnly, as the server bound to loopback.
    void start(unsigned threadCount = 2, const std::optional<boost::asio::ip::address>& bind = std::nullopt,
               bool loopbackOnly = false) {
        auto acceptor = http::listen(io.get_executor(), 0, bind);
        if (!acceptor) throw std::runtime_error(acceptor.error());
        port = acceptor->local_endpoint().port();
        boost::asio::co_spawn(io, http::serve(std::move(*acceptor), router, {}, nullptr, loopbackOnly),
                              boost::asio::detached);
        for (unsigned i = 0; i < threadCount; ++i) threads.emplace_back([this] { io.run(); });
    }
    ~TestServer() {
        io.stop();
        threads.clear();
    }
};

struct RawResponse {
    std::string statusLine;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers; // in wire order
    std::string body;

    std::string header(std::string_view name) const {
        for (const auto& [key, value] : headers) {
            if (key.size() == name.size() &&
                std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
                return value;
        }
        return "<absent>";
    }
};

// Sends the bytes, closes the sending side (unless told not to) and reads until the server closes.
// A server that refuses a request closes before reading the rest, so the write and the close may
// fail. A client that closes its side before its reply counts as gone for a password check, as a
// proxy takes it: a request that carries credentials asks the server to close instead.
inline std::string exchangeRaw(std::uint16_t port, const std::string& request, std::string_view address = "127.0.0.1",
                               bool closeSendingSide = true) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address(address), port});
    boost::system::error_code ec;
    boost::asio::write(socket, boost::asio::buffer(request), ec);
    if (closeSendingSide) socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
    std::string reply;
    boost::asio::read(socket, boost::asio::dynamic_buffer(reply), ec);
    return reply;
}

// Splits one or more responses of a raw exchange (bodies delimited by Content-Length).
inline std::vector<RawResponse> parseResponses(std::string_view raw, bool headOnly = false) {
    std::vector<RawResponse> responses;
    while (!raw.empty()) {
        const auto headerEnd = raw.find("\r\n\r\n");
        if (headerEnd == std::string_view::npos) break;
        RawResponse response;
        auto head = raw.substr(0, headerEnd + 2);
        const auto lineEnd = head.find("\r\n");
        response.statusLine = std::string(head.substr(0, lineEnd));
        response.status = std::stoi(response.statusLine.substr(9, 3));
        head.remove_prefix(lineEnd + 2);
        while (!head.empty()) {
            const auto end = head.find("\r\n");
            const auto line = head.substr(0, end);
            const auto colon = line.find(':');
            response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
            head.remove_prefix(end + 2);
        }
        raw.remove_prefix(headerEnd + 4);
        const auto length = response.header("Content-Length");
        const std::size_t size = headOnly || length == "<absent>" ? 0 : std::stoul(length);
        response.body = std::string(raw.substr(0, size));
        raw.remove_prefix(std::min(size, raw.size()));
        responses.push_back(std::move(response));
    }
    return responses;
}

inline RawResponse request(std::uint16_t port, const std::string& method, const std::string& target,
                           const std::string& extraHeaders = "") {
    const bool credentials = extraHeaders.find("Authorization:") != std::string::npos;
    const auto raw = exchangeRaw(port,
                                 method + " " + target + " HTTP/1.1\r\nHost: test\r\n" + extraHeaders +
                                     (credentials ? "Connection: close\r\n\r\n" : "\r\n"),
                                 "127.0.0.1", !credentials);
    auto responses = parseResponses(raw, method == "HEAD");
    if (responses.size() != 1) throw std::runtime_error("expected one response, got: " + raw);
    return responses.front();
}

} // namespace testing_support
