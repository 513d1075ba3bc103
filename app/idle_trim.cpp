/*
 * A detached thread compares the CPU time the process used in each interval with the wall time
 * that passed, and calls malloc_trim when the policy finds it idle. The policy lives on that
 * thread alone, so it needs no lock.
 */
#include "idle_trim.hpp"

#include <malloc.h>
#include <sys/resource.h>

#include <thread>

namespace idle_trim {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::nanoseconds ProcessCpuTime() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return {};
  const auto to_ns = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return to_ns(usage.ru_utime) + to_ns(usage.ru_stime);
}

}  // namespace

bool Policy::ShouldTrim(Clock::time_point now, std::chrono::nanoseconds wall,
                        std::chrono::nanoseconds cpu) {
  if (wall <= std::chrono::nanoseconds::zero()) return false;
  const double share = static_cast<double>(cpu.count()) / static_cast<double>(wall.count());
  // Over 500 ms of wall time, 24 ms of CPU is a share of 0.048 and passes; 25 ms is 0.05 and does
  // not.
  if (share >= kIdleShare) return false;
  if (trimmed_ && now - last_trim_ < kMinGap) return false;
  // A true answer is recorded as a trim at once, so the caller has to act on it.
  trimmed_ = true;
  last_trim_ = now;
  return true;
}

void Start(std::chrono::milliseconds interval) {
  std::thread([interval] {
    Policy policy;
    auto last_wall = Clock::now();
    auto last_cpu = ProcessCpuTime();
    while (true) {
      std::this_thread::sleep_for(interval);
      const auto wall = Clock::now();
      const auto cpu = ProcessCpuTime();
      if (policy.ShouldTrim(wall, wall - last_wall, cpu - last_cpu)) malloc_trim(0);
      // The trim's own CPU time is not counted against the next interval.
      last_wall = Clock::now();
      last_cpu = ProcessCpuTime();
    }
  }).detach();
}

}  // namespace idle_trim
