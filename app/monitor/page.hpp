// The live page for people (app/monitor/page.html): one self-contained document that reads
// /stats.json every second and asks /explain; it fetches nothing from anywhere else.
#pragma once

#include <string_view>

namespace monitor {

extern const std::string_view kPage;

}  // namespace monitor
