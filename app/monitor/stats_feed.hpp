// The live page's feed, /stats.json: the counters, the process and the configuration as one
// small JSON object, read every second by the page.
#pragma once

#include <string>

#include "dns/dns.hpp"

namespace monitor {

std::string StatsJson(const dns::DNS& dns);

}  // namespace monitor
