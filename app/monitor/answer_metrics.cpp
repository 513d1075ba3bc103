#include "monitor/answer_metrics.hpp"

#include "dns/stats.hpp"
#include "monitor/families.hpp"

namespace monitor {

std::vector<prometheus::MetricFamily> AnswerMetrics::Collect() const {
  uint64_t lines = 0;
  dns::stats::ForEach([&](const dns::stats::Block& block) { lines += block.console_lines.Get(); });
  std::vector<prometheus::MetricFamily> families;
  families.push_back(Counter(
      "yamldns_console_lines_total",
      "Lines written to the console (standard output): one per answer, one per failed lookup.",
      static_cast<double>(lines)));
  return families;
}

}  // namespace monitor
