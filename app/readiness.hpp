// Tells the service manager when the daemon is ready and what it serves, through sd_notify.
// Without NOTIFY_SOCKET in the environment every call does nothing.
#pragma once

#include <string_view>

#include "dnsserver/server.hpp"

namespace readiness {

// Reports the DNS listener of `server` as it binds or fails.
void WatchDNS(dnsserver::Server& server);

// The HTTP listener is bound on `addr`.
void HttpBound(std::string_view addr);

}  // namespace readiness
