// The operator's listener, opt-in by monitor.listen in dns.yml: metrics, health, readiness.
#pragma once

#include <optional>
#include <string>

#include "dns/dns.hpp"

namespace monitor {

// The monitor's address from the configuration: nothing when monitor.listen is absent, or when
// its value is bad, which one logger line then says.
std::optional<std::string> ConfiguredAddress(const confstore::Store& store);

// Hooks a heartbeat into each of the DNS workers and serves the monitor on `listen` from a
// thread of its own. Called once, before DNS runs. A listener that cannot be opened is one
// logger line, and the daemon serves on without it.
void Start(dns::DNS& dns, const std::string& listen);

}  // namespace monitor
