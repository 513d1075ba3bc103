// The deadline heap against an ordered reference, over random pushes and removals.
#include "deadline_heap.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace stubres {
namespace {

using TimePoint = DeadlineHeap::TimePoint;

TEST(DeadlineHeap, EarliestFirstThroughPushesAndRemovals) {
  std::mt19937 random(7);
  DeadlineHeap heap;
  std::map<uint32_t, TimePoint> live;  // id -> deadline
  const TimePoint start{};
  for (int step = 0; step < 20000; ++step) {
    const uint32_t id = random() % 300;
    if (live.contains(id)) {
      heap.Erase(id);
      live.erase(id);
    } else if (random() % 3 != 0) {
      // Equal deadlines are common: every exchange of a context has the same timeout.
      const TimePoint deadline = start + std::chrono::milliseconds(random() % 50);
      heap.Push(id, deadline);
      live[id] = deadline;
    } else {
      heap.Erase(id);  // absent: nothing changes
    }
    ASSERT_EQ(heap.empty(), live.empty()) << step;
    if (live.empty()) continue;
    TimePoint earliest = live.begin()->second;
    for (const auto& [_, deadline] : live) earliest = std::min(earliest, deadline);
    ASSERT_EQ(heap.TopDeadline(), earliest) << step;
    ASSERT_EQ(live.at(heap.TopId()), earliest) << step;
  }
  // Popping by removal of the top gives every deadline in order.
  TimePoint last = TimePoint::min();
  while (!heap.empty()) {
    EXPECT_LE(last, heap.TopDeadline());
    last = heap.TopDeadline();
    ASSERT_EQ(live.erase(heap.TopId()), 1u);
    heap.Erase(heap.TopId());
  }
  EXPECT_TRUE(live.empty());
}

}  // namespace
}  // namespace stubres
