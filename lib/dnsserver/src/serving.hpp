// What the serving loops share: the workers and the end of serving.
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "buffer_pool.hpp"
#include "dnsserver/listener.hpp"
#include "socket_states.hpp"
#include "task_runners.hpp"
#include "udp_outbox.hpp"

namespace dnsserver {

// One datagram's decoded request and reply channel while its task runs (udp_serving.cpp).
struct UdpPending;
struct UdpPendingDelete {
  void operator()(UdpPending* pending) const;
};
using UdpPendingPtr = std::unique_ptr<UdpPending, UdpPendingDelete>;

// One worker thread's event loop, its buffers and, for UDP, its own socket of the listener's group.
struct Worker {
  BufferPool pool;
  boost::asio::io_context io{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard =
      boost::asio::make_work_guard(io);
  std::optional<boost::asio::posix::stream_descriptor> udp;
  std::optional<boost::asio::posix::stream_descriptor> neighbour;  // the next worker's socket
  std::optional<UdpOutbox> outbox;         // the replies leaving by `udp`, and their lines
  TaskRunners<UdpPendingPtr> runners{io};  // the datagrams' tasks; destroyed before `io`
  std::atomic<size_t> connections{0};      // TCP connections being served
  SocketStates socket_states{io};          // used by the acceptor's thread only
};

struct Serving {
  Listener listener;
  HandlerFunc handler;
  LineSink lines;  // never empty
  std::vector<std::unique_ptr<Worker>> workers;

  // Stops every worker; the first failure text is the one Run returns.
  void End(std::string failure);
  std::string Failure();

 private:
  std::mutex mu_;
  bool ended_ = false;
  std::string failure_;
};

// Reads `socket` (the worker's own or its neighbour's) on `worker` until serving ends; the
// replies leave by the worker's own socket, which is bound to the same address.
boost::asio::awaitable<void> ServeUdp(Serving& serving, Worker& worker,
                                      boost::asio::posix::stream_descriptor& socket);
// Accepts connections and hands them round-robin to the workers until serving ends.
boost::asio::awaitable<void> ServeTcp(Serving& serving, boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace dnsserver
