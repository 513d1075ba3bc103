#include "monitor/answer_totals.hpp"

namespace monitor {

namespace stats = dns::stats;

void Totals::Histogram::Add(const stats::Durations& d) {
  for (int i = 0; i <= stats::kBuckets; ++i) buckets[i] += d.Bucket(i);
  sum_ns += d.SumNanoseconds();
}

Totals Sum() {
  Totals t;
  stats::ForEach([&t](const stats::Block& b) {
    for (int i = 0; i < stats::kQTypes; ++i) t.requests[i] += b.requests[i].Get();
    for (int r = 0; r < stats::kRcodes; ++r) {
      for (int s = 0; s < stats::kSources; ++s) t.responses[r][s] += b.responses[r][s].Get();
    }
    for (int s = 0; s < stats::kSources; ++s) t.durations[s].Add(b.durations[s]);
    // Finished first: a lookup that ends between the two reads is then never counted as more
    // finished than started.
    t.finished += b.lookups_finished.Get();
    t.started += b.lookups_started.Get();
    t.lookups.Add(b.lookup_durations);
    for (int i = 0; i < stats::kFailures; ++i) t.failures[i] += b.failures[i].Get();
    t.console_lines += b.console_lines.Get();
  });
  return t;
}

}  // namespace monitor
