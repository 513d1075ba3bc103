// The daemon's own series that do not move with the answers: its build, its configuration and
// its tables.
#pragma once

#include "dns/dns.hpp"
#include "prometheus/collectable.h"

namespace monitor {

class DaemonMetrics final : public prometheus::Collectable {
 public:
  explicit DaemonMetrics(const dns::DNS& dns) : dns_(dns) {}
  std::vector<prometheus::MetricFamily> Collect() const override;

 private:
  const dns::DNS& dns_;
};

}  // namespace monitor
