#include "readiness.hpp"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

#include "netutil/netutil.hpp"

namespace readiness {
namespace {

// READY=1 needs both listeners; a DNS failure, at start or later, replaces the status and
// withholds READY=1, so that a manager waiting for it fails the start when its time is up.
class State {
 public:
  void Watch(bool notify, bool port_chosen) {
    std::lock_guard lock(mu_);
    notify_ = notify;
    port_chosen_ = port_chosen;
  }
  void DnsBound(std::string text) {
    std::lock_guard lock(mu_);
    dns_ = std::move(text);
    Update();
  }
  void DnsFailed(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::lock_guard lock(mu_);
    dns_.clear();
    failure_ = std::move(text);
    Update();
  }
  void HttpBound(std::string text) {
    std::lock_guard lock(mu_);
    http_ = std::move(text);
    Update();
  }
  void Stopping() {
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (notify_) sd_notify(0, "STOPPING=1");
  }
  Verdict Current() {
    std::lock_guard lock(mu_);
    if (stopping_) return {false, "shutting down"};
    if (!failure_.empty()) return {false, failure_};
    if (dns_.empty()) return {false, "DNS listener not bound yet"};
    if (http_.empty()) return {false, "HTTP listener not bound yet"};
    if (port_chosen_) return {false, "DNS listens on a port the system chose"};
    return {true, ""};
  }

 private:
  void Update() {
    if (!notify_) return;
    std::string message;
    if (!failure_.empty()) {
      message = "STATUS=DNS listener failed: " + failure_;
      if (!http_.empty()) message += "; serving " + http_;
    } else if (!dns_.empty() && !http_.empty()) {
      message =
          std::string(ready_sent_ ? "" : "READY=1\n") + "STATUS=Serving " + dns_ + " and " + http_;
      ready_sent_ = true;
    } else {
      return;
    }
    sd_notify(0, message.c_str());  // a manager that cannot be told changes nothing here
  }

  std::mutex mu_;
  bool notify_ = false;
  bool port_chosen_ = false;
  bool stopping_ = false;
  std::string dns_, http_, failure_;
  bool ready_sent_ = false;
};

State& TheState() {
  static State state;
  return state;
}

bool Wanted() { return std::getenv("NOTIFY_SOCKET") != nullptr; }

// Port 0 in the configured address: the socket is bound, but on a port nobody asked for.
bool PortChosen(const std::string& addr) {
  auto host_port = netutil::SplitHostPort(addr);
  return host_port && host_port->port == "0";
}

bool watching = false;  // set once, before any listener starts

}  // namespace

void WatchDNS(dnsserver::Server& server, bool for_monitor) {
  const bool notify = Wanted();
  if (!notify && !for_monitor) return;
  watching = true;
  TheState().Watch(notify, PortChosen(server.Addr));
  const std::string text = "DNS on " + server.Addr + " over " + server.net;
  server.notify_started = [text] { TheState().DnsBound(text); };
  server.notify_failed = [](const std::string& failure) { TheState().DnsFailed(failure); };
}

void HttpBound(std::string_view addr) {
  if (watching) TheState().HttpBound("HTTP on " + std::string(addr));
}

void Stopping() {
  if (watching) TheState().Stopping();
}

Verdict Current() { return TheState().Current(); }

}  // namespace readiness
