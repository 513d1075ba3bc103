// The task that serves one accepted connection.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "httpserver/router.hpp"

namespace httpserver {

// Reads requests and writes replies until either side ends the connection.
boost::asio::awaitable<void> ServeConnection(boost::asio::ip::tcp::socket socket,
                                             const Router& router);

}  // namespace httpserver
