#include "readiness.hpp"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

namespace readiness {
namespace {

// READY=1 needs both listeners; a DNS failure, at start or later, replaces the status and
// withholds READY=1, so that a manager waiting for it fails the start when its time is up.
class State {
 public:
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

 private:
  void Update() {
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
  std::string dns_, http_, failure_;
  bool ready_sent_ = false;
};

State& TheState() {
  static State state;
  return state;
}

bool Wanted() { return std::getenv("NOTIFY_SOCKET") != nullptr; }

}  // namespace

void WatchDNS(dnsserver::Server& server) {
  if (!Wanted()) return;
  const std::string text = "DNS on " + server.Addr + " over " + server.net;
  server.notify_started = [text] { TheState().DnsBound(text); };
  server.notify_failed = [](const std::string& failure) { TheState().DnsFailed(failure); };
}

void HttpBound(std::string_view addr) {
  if (Wanted()) TheState().HttpBound("HTTP on " + std::string(addr));
}

}  // namespace readiness
