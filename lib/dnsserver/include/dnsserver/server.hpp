// The DNS server: one listen address, one transport, one handler.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "dnsserver/listener.hpp"
#include "dnsserver/response_writer.hpp"

namespace dnsserver {

struct Server {
  std::string Addr;     // "host:port"; empty means ":53"
  std::string Net;      // "udp", "udp4", "udp6", "tcp", "tcp4", "tcp6" (a TLS name is refused)
  HandlerFunc Handler;  // called for every accepted, decoded message
  LineSink Lines;       // takes the lines that the handlers write; none drops them
  // Called once the socket is bound, before serving starts, and with the failure text when
  // ListenAndServe is about to return it; either may be empty.
  std::function<void()> NotifyStarted;
  std::function<void(const std::string&)> NotifyFailed;
  // Called on each worker thread as it starts; may be empty.
  WorkerStart OnWorkerStart;

  // Listens and serves until serving fails; returns the failure text (never empty).
  std::string ListenAndServe();

 private:
  std::mutex mu_;
  bool started_ = false;
};

}  // namespace dnsserver
