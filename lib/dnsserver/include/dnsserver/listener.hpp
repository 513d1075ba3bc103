// Opening the listening socket and serving it on worker threads: the two halves of
// Server::ListenAndServe, apart so that a caller can learn the bound port or stop serving.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "dnsserver/response_writer.hpp"
#include "netutil/serving.hpp"

namespace dnsserver {

enum class Transport { kUdp, kTcp };

// A bound socket (listening, for TCP), non-blocking, owned by whoever holds it.
struct Listener {
  Transport transport = Transport::kUdp;
  int family = 0;  // AF_INET or AF_INET6
  int fd = -1;
  std::string net;    // the network text, for error texts
  std::string local;  // the bound address as "host:port", for error texts
  uint16_t port = 0;  // the bound port
};

// Opens the socket for network text `net` on `addr` ("" means ":53"); the failure text when
// the network is unknown or the socket cannot be opened, bound or set up. A UDP socket is the
// first of an SO_REUSEPORT group on a port that was free when it was opened.
std::variant<Listener, std::string> OpenListener(std::string_view net, std::string_view addr);

// Another socket of a UDP listener's group, on the same address.
std::variant<int, std::string> OpenSibling(const Listener& listener);

// Spreads the datagrams that reach the group of `listener`, once it has `sockets` sockets, over
// them by message ID; false when the kernel refuses, and the group then spreads them by the
// peers' addresses and ports.
bool SpreadByMessageId(const Listener& listener, unsigned sockets);

// Called on each worker's own thread, before its loop turns, with the worker's number (0 up)
// and its loop's executor: where an application hangs per-worker state or timers.
using WorkerStart = std::function<void(unsigned index, const boost::asio::any_io_executor& loop)>;

// Serves one listener with `workers` threads, each on its own event loop; the handlers' lines go
// to `lines` (none drops them).
class Service {
 public:
  Service(Listener listener, HandlerFunc handler, LineSink lines,
          unsigned workers = netutil::WorkerCount());
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Set before Run.
  void OnWorkerStart(WorkerStart start);
  // Blocks while serving; returns the failure that ended it, or "" after Stop.
  std::string Run();
  // Ends Run from any thread.
  void Stop();
  // Posts a copy of `task` to every worker's loop.
  void RunOnEveryWorker(const std::function<void()>& task);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dnsserver
