// The statistics blocks: doubling buckets at both sides of each bound, and sums over threads.
#include "dns/stats.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace dns::stats {
namespace {

using std::chrono::nanoseconds;

// Bucket i ends at 250'000 ns times 2 to the i, bound included: 250'000 * 2^14 is 4'096'000'000,
// so that lands in 14, while one nanosecond past bucket 15's bound goes to 16, which takes
// everything longer.
TEST(DurationsTest, EachDurationLandsInTheFirstBucketNotBelowIt) {
  const std::pair<int64_t, int> cases[] = {
      {0, 0},
      {250'000, 0},
      {250'001, 1},
      {500'000, 1},
      {500'001, 2},
      {1'000'000, 2},
      {4'096'000'000, 14},
      {8'192'000'000, 15},
      {8'192'000'001, 16},
      {60'000'000'000, 16},
      {-5, 0},
  };
  for (auto [ns, bucket] : cases) {
    Durations d;
    d.Observe(nanoseconds(ns));
    // The loop includes index kBuckets, the one past the bounds, and shows that buckets are not
    // cumulative.
    for (int i = 0; i <= kBuckets; ++i) EXPECT_EQ(d.Bucket(i), i == bucket ? 1u : 0u) << ns;
    // A negative duration adds nothing; cast unclamped, -5 would wrap to a huge sum.
    EXPECT_EQ(d.SumNanoseconds(), static_cast<uint64_t>(std::max<int64_t>(ns, 0)));
  }
}

TEST(BlocksTest, EveryThreadCountsInItsOwnBlockAndAllAreSummed) {
  auto total = [] {
    uint64_t sum = 0;
    ForEach([&](const Block& b) { sum += b.requests[kNS].Get(); });
    return sum;
  };
  // Blocks are shared by the whole process, so only the growth from here is checked.
  const uint64_t before = total();
  Block* seen[2] = {};
  std::thread first([&] {
    Mine().requests[kNS].Add(3);
    seen[0] = &Mine();
  });
  std::thread second([&] {
    Mine().requests[kNS].Add(4);
    seen[1] = &Mine();
  });
  first.join();
  second.join();
  // The threads may run one after the other, so a finished thread's block must not be handed to
  // the next.
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(seen[0]) % 64, 0u);
  EXPECT_EQ(total(), before + 7);  // the blocks outlive their threads
}

TEST(QTypeTest, CountsAAndAaaaAndNsApart) {
  EXPECT_EQ(QTypeOf(1), kA);
  EXPECT_EQ(QTypeOf(28), kAAAA);
  EXPECT_EQ(QTypeOf(2), kNS);
  EXPECT_EQ(QTypeOf(255), kOther);
  EXPECT_EQ(QTypeOf(5), kOther);
}

}  // namespace
}  // namespace dns::stats
