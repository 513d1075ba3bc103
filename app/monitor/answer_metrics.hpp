// The series that move with the answers: every thread's statistics block, summed at scrape time.
#pragma once

#include "prometheus/collectable.h"

namespace monitor {

class AnswerMetrics final : public prometheus::Collectable {
 public:
  std::vector<prometheus::MetricFamily> Collect() const override;
};

}  // namespace monitor
