// Gives memory back to the system once the daemon goes idle. A flood of lookups leaves the
// allocator holding the freed memory of every worker's arena; it is handed back (malloc_trim)
// only while the process is idle, so serving at full rate never pays for it.
#pragma once

#include <chrono>

namespace idle_trim {

// Decides, from the CPU time the process used over each interval, when to trim: in an interval
// with less than kIdleShare of one CPU in use, at most once per kMinGap.
class Policy {
 public:
  static constexpr double kIdleShare = 0.05;
  static constexpr std::chrono::milliseconds kMinGap{2000};

  // `cpu` is the CPU time used over the interval of `wall` that ended at `now`.
  bool ShouldTrim(std::chrono::steady_clock::time_point now, std::chrono::nanoseconds wall,
                  std::chrono::nanoseconds cpu);

 private:
  std::chrono::steady_clock::time_point last_trim_{};
  bool trimmed_ = false;
};

// Starts a thread that samples the process's CPU time every interval and trims by the policy.
void Start(std::chrono::milliseconds interval = std::chrono::milliseconds(500));

}  // namespace idle_trim
