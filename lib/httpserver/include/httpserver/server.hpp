// The HTTP server on sockets: one listening socket, connections spread over one event loop per
// CPU. ListenAndServe is Listen followed by Serve on the default router.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "httpserver/router.hpp"
#include "netutil/serving.hpp"

namespace httpserver {

class Shard;

class Server {
 public:
  // Serves on `loops` event loops, one thread each (the calling thread of Serve is the first).
  explicit Server(const Router& router, unsigned loops = netutil::WorkerCount());
  ~Server();

  // Opens the listening socket on `addr` ("host:port", ":port"). Empty on success, else the
  // error text, such as "listen tcp :80: bind: address already in use".
  std::string Listen(std::string_view addr);

  // The port the socket is bound to (useful after listening on port 0).
  uint16_t Port() const;

  // Serves until accepting fails for good; returns that error's text.
  std::string Serve();

  // Makes Serve return soon, from any thread.
  void Stop();

 private:
  const Router& router_;
  // The connections of each event loop; declared first so that the loops, and the connection
  // tasks they hold, go before them.
  std::vector<std::unique_ptr<Shard>> shards_;
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::string local_text_;  // the bound address as accept errors name it, "[::]:80"
};

}  // namespace httpserver
