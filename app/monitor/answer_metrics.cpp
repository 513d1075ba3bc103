/*
 * Turns the summed answer statistics into Prometheus families at scrape time. Each collection
 * takes one set of totals first and builds the request, response, duration, upstream and console
 * families from it, so no family reads the counters again on its own. Names for label values come
 * from the tables in dns::stats, indexed by the same numbers as the counters. Nothing is kept
 * between scrapes.
 */
#include "monitor/answer_metrics.hpp"

#include <array>
#include <limits>
#include <string>

#include "dns/stats.hpp"
#include "monitor/answer_totals.hpp"
#include "monitor/families.hpp"

namespace monitor {
namespace {

namespace stats = dns::stats;

// The mnemonic of RFC 1035 and RFC 2136 for an RCODE, else its number.
std::string RcodeName(int rcode) {
  // The position in the array is the RCODE itself, so the order must not change.
  static constexpr std::array<const char*, 11> kNames = {
      "NOERROR",  "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED",
      "YXDOMAIN", "YXRRSET", "NXRRSET",  "NOTAUTH",  "NOTZONE"};
  // 3 gives "NXDOMAIN"; 11 is past the table and gives "11". A negative code would index before
  // the table, and the caller's loop starts at 0.
  return rcode < static_cast<int>(kNames.size()) ? kNames[rcode] : std::to_string(rcode);
}

// Adds one labelled histogram sample to the family. The totals keep each bucket apart while the
// Prometheus form wants each bucket to include all the smaller ones, so the counts are added up on
// the way: 3, 0, 2 becomes 3, 3, 5.
void AddHistogram(prometheus::MetricFamily& family, const Totals::Histogram& h,
                  const Labels& labels) {
  prometheus::ClientMetric metric;
  for (const auto& [name, text] : labels) metric.label.push_back({name, text});
  uint64_t cumulative = 0;
  double bound = stats::kFirstBound;
  // Bounds double from kFirstBound. The loop runs to kBuckets inclusive because the array has one
  // extra slot for everything above the last finite bound, written as infinity.
  for (int i = 0; i <= stats::kBuckets; ++i, bound *= 2) {
    cumulative += h.buckets[i];
    metric.histogram.bucket.push_back(
        {cumulative, i < stats::kBuckets ? bound : std::numeric_limits<double>::infinity()});
  }
  // Taking the count from the running sum keeps it equal to the infinity bucket, as the format
  // requires.
  metric.histogram.sample_count = cumulative;
  // Nanoseconds to seconds, the unit in the family names: 2500000000 becomes 2.5.
  metric.histogram.sample_sum = static_cast<double>(h.sum_ns) / 1e9;
  family.metric.push_back(std::move(metric));
}

}  // namespace

std::vector<prometheus::MetricFamily> AnswerMetrics::Collect() const {
  const Totals t = Sum();
  const std::string proto(stats::Proto());
  std::vector<prometheus::MetricFamily> families;

  auto requests = Family("yamldns_dns_requests_total", "DNS requests received, by question type.",
                         prometheus::MetricType::Counter);
  // Question types are written even at zero, unlike the responses below, so these series exist
  // from the first scrape.
  for (int i = 0; i < stats::kQTypes; ++i) {
    AddValue(requests, static_cast<double>(t.requests[i]),
             {{"proto", proto}, {"type", std::string(stats::kQTypeNames[i])}});
  }
  families.push_back(std::move(requests));

  auto responses = Family("yamldns_dns_responses_total",
                          "DNS responses sent, by RCODE and where the answer came from.",
                          prometheus::MetricType::Counter);
  for (int r = 0; r < stats::kRcodes; ++r) {
    for (int s = 0; s < stats::kSources; ++s) {
      if (t.responses[r][s] == 0) continue;  // only what happened, as each pair first occurs
      AddValue(responses, static_cast<double>(t.responses[r][s]),
               {{"proto", proto},
                {"rcode", RcodeName(r)},
                {"source", std::string(stats::kSourceNames[s])}});
    }
  }
  families.push_back(std::move(responses));

  auto durations = Family("yamldns_dns_request_duration_seconds",
                          "Time from a request's decoding to its reply, by answer source.",
                          prometheus::MetricType::Histogram);
  // One histogram per answer source, those without any samples included.
  for (int s = 0; s < stats::kSources; ++s) {
    AddHistogram(durations, t.durations[s], {{"source", std::string(stats::kSourceNames[s])}});
  }
  families.push_back(std::move(durations));

  families.push_back(Gauge("yamldns_upstream_lookups_in_flight",
                           "Upstream lookups started and not yet finished.",
                           static_cast<double>(t.InFlight())));
  auto lookups = Family("yamldns_upstream_lookup_duration_seconds",
                        "Time an upstream lookup took, whatever its outcome.",
                        prometheus::MetricType::Histogram);
  AddHistogram(lookups, t.lookups, {});
  families.push_back(std::move(lookups));

  auto failures =
      Family("yamldns_upstream_failures_total", "Upstream lookups that gave no answer, by reason.",
             prometheus::MetricType::Counter);
  for (int i = 0; i < stats::kFailures; ++i) {
    AddValue(failures, static_cast<double>(t.failures[i]),
             {{"reason", std::string(stats::kFailureNames[i])}});
  }
  families.push_back(std::move(failures));

  families.push_back(Counter("yamldns_console_lines_total",
                             "Lines written to the console (standard output): one per answer, "
                             "one per failed lookup.",
                             static_cast<double>(t.console_lines)));
  return families;
}

}  // namespace monitor
