// The live reload: a thread that watches the configuration's directory and, on every change it
// concerns (debounced) or on request, checks the configuration and applies it whole or not at
// all. Started only when `reload: true`; without it nothing of this exists.
#pragma once

#include <optional>
#include <string>

#include "dns/dns.hpp"

namespace reload {

// How long the directory must stay quiet before a change is read: an editor's save and a
// ConfigMap's swap are several events in a row.
inline constexpr int kQuietMs = 200;

// Starts watching the working directory for `dns` (which lives until the process ends); the
// failure text when the watch cannot be set up (the daemon then serves on without it).
std::optional<std::string> Start(dns::DNS& dns);

// Asks the running reload, if any, to read the configuration again. Safe in any thread.
void Request();

}  // namespace reload
