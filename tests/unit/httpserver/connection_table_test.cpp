// The deadlines a sweep applies, each from both sides, on the sweep's own clock (NowMs() as
// given to it), and the figures the logger's line names.
#include "connection_table.hpp"

#include <gtest/gtest.h>

#include "connection_limits.hpp"

namespace httpserver {
namespace {

struct Case {
  Phase phase;
  int64_t elapsed_ms;
  uint64_t body_bytes;
  Verdict verdict;
};

void ExpectVerdicts(const ConnectionLimits& limits, std::initializer_list<Case> cases) {
  constexpr int64_t kSince = 1'000'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "phase " << static_cast<int>(c.phase) << ", "
                                      << c.elapsed_ms << " ms, " << c.body_bytes << " bytes");
    Slot slot;
    slot.phase = c.phase;
    slot.since = kSince;
    slot.body_bytes = c.body_bytes;
    EXPECT_EQ(Overdue(slot, kSince + c.elapsed_ms, limits), c.verdict);
  }
}

TEST(OverdueTest, EachDeadlineFromBothSides) {
  ExpectVerdicts(LimitsFor(nullptr), {
                                         {Phase::kIdle, 59'999, 0, Verdict::kNone},
                                         {Phase::kIdle, 60'000, 0, Verdict::kIdle},
                                         {Phase::kHead, 19'999, 0, Verdict::kNone},
                                         {Phase::kHead, 20'000, 0, Verdict::kHead},
                                         {Phase::kSend, 59'999, 0, Verdict::kNone},
                                         {Phase::kSend, 60'000, 0, Verdict::kSend},
                                         // A body without a byte is let be for its grace...
                                         {Phase::kBody, 20'000, 0, Verdict::kNone},
                                         {Phase::kBody, 20'001, 0, Verdict::kBody},
                                         // ...then needs 500 B for each second after it.
                                         {Phase::kBody, 21'000, 500, Verdict::kNone},
                                         {Phase::kBody, 21'000, 499, Verdict::kBody},
                                         {Phase::kBody, 30'000, 5'000, Verdict::kNone},
                                         {Phase::kBody, 30'000, 4'999, Verdict::kBody},
                                     });
}

// The test hook divides the times, not the rate.
TEST(OverdueTest, DividedDeadlinesFromBothSides) {
  ExpectVerdicts(LimitsFor("20"), {
                                      {Phase::kIdle, 2'999, 0, Verdict::kNone},
                                      {Phase::kIdle, 3'000, 0, Verdict::kIdle},
                                      {Phase::kHead, 999, 0, Verdict::kNone},
                                      {Phase::kHead, 1'000, 0, Verdict::kHead},
                                      {Phase::kSend, 2'999, 0, Verdict::kNone},
                                      {Phase::kSend, 3'000, 0, Verdict::kSend},
                                      {Phase::kBody, 1'000, 0, Verdict::kNone},
                                      {Phase::kBody, 2'000, 500, Verdict::kNone},
                                      {Phase::kBody, 2'000, 499, Verdict::kBody},
                                  });
}

TEST(SecondsTextTest, WholeSecondsAndTheirFractions) {
  using std::chrono::milliseconds;
  const std::pair<int64_t, const char*> cases[] = {
      {60'000, "60s"}, {1'000, "1s"}, {3'000, "3s"},  {1'500, "1.5s"},
      {50, "0.05s"},   {1, "0.001s"}, {120, "0.12s"}, {20'010, "20.01s"},
  };
  for (auto [ms, text] : cases) EXPECT_EQ(SecondsText(milliseconds(ms)), text) << ms;
}

}  // namespace
}  // namespace httpserver
