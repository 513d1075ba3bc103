// What the monitor serves: read-only pages, GET and HEAD only.
#pragma once

#include "httpserver/router.hpp"
#include "monitor/heartbeat.hpp"

namespace monitor {

// Registers /metrics, /health, /ready and the catch-all on `router`.
void AddRoutes(httpserver::Router& router, const Heartbeats& heartbeats);

}  // namespace monitor
