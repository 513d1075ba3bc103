// What the monitor serves: read-only pages, GET and HEAD only.
#pragma once

#include "dns/dns.hpp"
#include "httpserver/router.hpp"
#include "monitor/heartbeat.hpp"

namespace monitor {

// Registers /metrics, /health, /ready, /explain and the catch-all on `router`; `dns` is the
// application being served.
void AddRoutes(httpserver::Router& router, const Heartbeats& heartbeats, const dns::DNS& dns);

}  // namespace monitor
