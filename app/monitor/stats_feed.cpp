/*
 * Builds one JSON snapshot of the counters, the process and the configuration. The file name and
 * read time are copied under the shared lock, which is dropped before the counters are summed and
 * the process facts read, so a reload does not wait for that work. StatsJson then folds the
 * counters by source and by duration bucket, and lays everything out in ordered objects, whose
 * keys come out in the order they are added.
 */
#include "monitor/stats_feed.hpp"

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>

#include "dns/settings.hpp"
#include "monitor/answer_totals.hpp"
#include "monitor/process_metrics.hpp"

namespace monitor {
namespace {

namespace stats = dns::stats;

double Seconds(std::chrono::system_clock::time_point at) {
  return std::chrono::duration<double>(at.time_since_epoch()).count();
}

// The first existing candidate is the file the store read.
std::string FileRead(const dns::DNS& dns) {
  const auto candidates = dns.Config.store->Candidates();
  // Gives an empty name while no configuration is loaded, even if a candidate file exists.
  return dns.Config.loaded && !candidates.empty() ? candidates.front() : std::string();
}

}  // namespace

std::string StatsJson(const dns::DNS& dns) {
  std::string file;
  double read_at;
  {
    // What a reload replaces, read under the lock it takes to replace it.
    const std::shared_lock side(dns.side_readers);
    file = FileRead(dns);
    read_at = Seconds(dns.Config.read_at);
  }
  const Totals t = Sum();
  const ProcessFacts process = ReadProcessFacts();
  // One reading serves both time and uptime_seconds, so their difference is the process's start
  // time.
  const double now = Seconds(std::chrono::system_clock::now());
  nlohmann::ordered_json answers = nlohmann::ordered_json::object();
  uint64_t total = 0;
  for (int s = 0; s < stats::kSources; ++s) {
    uint64_t n = 0;
    // Response codes are folded away here. The total adds up these same sums, so answers_total
    // equals the sum of answers.
    for (int r = 0; r < stats::kRcodes; ++r) n += t.responses[r][s];
    answers[std::string(stats::kSourceNames[s])] = n;
    total += n;
  }
  // Every source's durations together: the page takes its quantiles from the change.
  nlohmann::ordered_json buckets = nlohmann::ordered_json::array();
  nlohmann::ordered_json bounds = nlohmann::ordered_json::array();
  double bound = stats::kFirstBound;
  // Runs once more than there are bounds, as the last bucket has none listed. With a first bound
  // of 1 and kBuckets of 3, the bounds would be 1, 2 and 4, beside four counts.
  for (int i = 0; i <= stats::kBuckets; ++i, bound *= 2) {
    uint64_t n = 0;
    for (const auto& h : t.durations) n += h.buckets[i];
    buckets.push_back(n);
    if (i < stats::kBuckets) bounds.push_back(bound);
  }
  nlohmann::ordered_json failures = nlohmann::ordered_json::object();
  for (int i = 0; i < stats::kFailures; ++i) {
    failures[std::string(stats::kFailureNames[i])] = t.failures[i];
  }
  // Without a descriptor limit max_fds is present as null, so the key is there either way.
  const nlohmann::ordered_json feed = {
      {"time", now},
      {"uptime_seconds", now - process.start_time_seconds},
      {"version", YAMLDNS_VERSION},
      {"answers_total", total},
      {"answers", answers},
      {"duration_bounds", bounds},
      {"duration_buckets", buckets},
      {"upstream", {{"in_flight", t.InFlight()}, {"failures", failures}}},
      {"process",
       {{"resident_bytes", process.resident_bytes},
        {"open_fds", process.open_fds},
        {"max_fds", process.max_fds ? nlohmann::ordered_json(*process.max_fds) : nlohmann::ordered_json()}}},
      {"config",
       {{"file", file},
        {"loaded", dns.Config.loaded.load()},
        {"read_at", read_at},
        {"listen", dns.Server.server->Addr},
        {"network", dns.Server.server->net},
        {"type_a", dns.type_a_size.load()},
        {"type_ns", dns.type_ns_size.load()}}},
  };
  return feed.dump();
}

}  // namespace monitor
