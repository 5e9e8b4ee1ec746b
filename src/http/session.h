#pragma once
// One connection: requests read, answered and written one after another while keep-alive holds.
#include "http/router.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace http {

// Serves the connection until either side ends it; the router must outlive it. This is the whole
// path from bytes to answer, which the request fuzzer drives as the server does.
boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket, const Router& router);

} // namespace http
