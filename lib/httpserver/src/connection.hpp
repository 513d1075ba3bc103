// The task that serves one accepted connection.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "connection_table.hpp"
#include "httpserver/router.hpp"

namespace httpserver {

// Reads requests and writes replies until either side ends the connection, or `shard`'s sweep
// or the connection table ends it (a deadline, the head budget, room for a new client).
boost::asio::awaitable<void> ServeConnection(boost::asio::ip::tcp::socket socket,
                                             const Router& router, Shard& shard);

}  // namespace httpserver
