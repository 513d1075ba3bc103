// What the daemon tells about its readiness: to the service manager through sd_notify (without
// NOTIFY_SOCKET in the environment that part does nothing), and to the monitor's /ready.
#pragma once

#include <string>
#include <string_view>

#include "dnsserver/server.hpp"

namespace readiness {

// Reports the DNS listener of `server` as it binds or fails; `for_monitor` keeps the state for
// Current even without a service manager.
void WatchDNS(dnsserver::Server& server, bool for_monitor = false);

// The HTTP listener is bound on `addr`.
void HttpBound(std::string_view addr);

// The interrupt came: STOPPING=1 to the manager, and Current is not ready from now on.
void Stopping();

struct Verdict {
  bool ready = false;
  std::string reason;  // one line, when not ready
};

// Ready from the moment READY=1 goes (config read, both listeners bound) until Stopping, and
// only while DNS listens on the port the configuration names.
Verdict Current();

}  // namespace readiness
