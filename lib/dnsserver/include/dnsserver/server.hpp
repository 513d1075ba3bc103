// The DNS server: one listen address, one transport, one handler.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "dnsserver/listener.hpp"
#include "dnsserver/response_writer.hpp"

namespace dnsserver {

class Service;

// `Addr` keeps the name the daemon's own description gives the listen address.
struct Server {
  std::string Addr;     // "host:port"; empty means ":53"
  std::string net;      // "udp", "udp4", "udp6", "tcp", "tcp4", "tcp6" (a TLS name is refused)
  HandlerFunc handler;  // called for every accepted, decoded message
  LineSink lines;       // takes the lines that the handlers write; none drops them
  // Called once the socket is bound, before serving starts, and with the failure text when
  // ListenAndServe is about to return it; either may be empty.
  std::function<void()> notify_started;
  std::function<void(const std::string&)> notify_failed;
  // Called on each worker thread as it starts; may be empty.
  WorkerStart on_worker_start;

  // Listens and serves until serving fails; returns the failure text (never empty).
  std::string ListenAndServe();

  // Runs `task` once on every worker thread, between two of the handlers it runs, and gives
  // back at once; false when nothing is served, so no worker runs it. A task that a worker
  // ending its loop never runs is destroyed there. For a caller that must know every worker has
  // moved past what it was reading: a configuration swap's grace period.
  bool RunOnEveryWorker(const std::function<void()>& task);

 private:
  std::mutex mu_;
  bool started_ = false;
  Service* service_ = nullptr;  // while serving
};

}  // namespace dnsserver
