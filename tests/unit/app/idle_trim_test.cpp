#include "idle_trim.hpp"

#include <gtest/gtest.h>

namespace idle_trim {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

struct Sample {
  int at_ms;   // end of the interval
  int cpu_ms;  // CPU time used over the 500 ms interval
  bool trims;
};

// A flood (busy intervals), its end, and a later flood: trims come only in idle intervals and
// are at least two seconds apart.
TEST(IdleTrimPolicyTest, TrimsOnlyWhenIdleAndNotTooOften) {
  const Sample samples[] = {
      {500, 0, true},      // idle after start-up
      {1000, 0, false},    // too soon after the last
      {1500, 400, false},  // busy
      {2000, 900, false},  // busy on two CPUs
      {2500, 24, true},    // under 5% of one CPU
      {3000, 25, false},   // exactly 5%, and within 2 s
      {4000, 10, false},   // idle, but within 2 s
      {4499, 0, false},    // a millisecond short of 2 s
      {4500, 0, true},     // 2 s after the last trim
      {6500, 25, false},   // 2 s later again, but exactly 5% is not idle
      {7000, 24, true},    // just under 5%
  };
  Policy policy;
  const Clock::time_point start{};
  for (const Sample& s : samples) {
    EXPECT_EQ(
        policy.ShouldTrim(start + milliseconds(s.at_ms), milliseconds(500), milliseconds(s.cpu_ms)),
        s.trims)
        << "at " << s.at_ms << " ms";
  }
}

TEST(IdleTrimPolicyTest, EmptyIntervalNeverTrims) {
  Policy policy;
  EXPECT_FALSE(policy.ShouldTrim(Clock::time_point{}, milliseconds(0), milliseconds(0)));
}

}  // namespace
}  // namespace idle_trim
