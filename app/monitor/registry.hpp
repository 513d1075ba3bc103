// The families /metrics shows. Any part of the daemon adds its own by registering a
// prometheus::Collectable (a prometheus::Registry of plain families is one); it is collected on
// every scrape, on the monitor's thread, for as long as the process lives.
#pragma once

#include <memory>
#include <string>

#include "prometheus/collectable.h"

namespace monitor {

// Safe from any thread, at any time; without the monitor nothing ever collects it.
void Register(std::shared_ptr<const prometheus::Collectable> collectable);

// Every registered family, collected now, in the text exposition format 0.0.4.
std::string Exposition();

inline constexpr char kExpositionType[] = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace monitor
