// The deadlines a sweep applies, each from both sides, on the sweep's own clock (NowMs() as
// given to it), and the figures the logger's line names.
#include "connection_table.hpp"

#include <gtest/gtest.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <regex>
#include <string>

#include "connection_limits.hpp"

namespace httpserver {
namespace {

// Each deadline from both sides, with the defaults and with the test hook's divisor of 20,
// which divides the times, not the rate.
TEST(OverdueTest, EachDeadlineFromBothSides) {
  struct Case {
    const char* divisor;
    Phase phase;
    int64_t elapsed_ms;
    uint64_t body_bytes;
    Verdict verdict;
  };
  const Case cases[] = {
      {nullptr, Phase::kIdle, 59'999, 0, Verdict::kNone},
      {nullptr, Phase::kIdle, 60'000, 0, Verdict::kIdle},
      {nullptr, Phase::kHead, 19'999, 0, Verdict::kNone},
      {nullptr, Phase::kHead, 20'000, 0, Verdict::kHead},
      {nullptr, Phase::kSend, 59'999, 0, Verdict::kNone},
      {nullptr, Phase::kSend, 60'000, 0, Verdict::kSend},
      // A body without a byte is let be for its grace...
      {nullptr, Phase::kBody, 20'000, 0, Verdict::kNone},
      {nullptr, Phase::kBody, 20'001, 0, Verdict::kBody},
      // ...then needs 500 B for each second after it.
      {nullptr, Phase::kBody, 21'000, 500, Verdict::kNone},
      {nullptr, Phase::kBody, 21'000, 499, Verdict::kBody},
      {nullptr, Phase::kBody, 30'000, 5'000, Verdict::kNone},
      {nullptr, Phase::kBody, 30'000, 4'999, Verdict::kBody},
      {"20", Phase::kIdle, 2'999, 0, Verdict::kNone},
      {"20", Phase::kIdle, 3'000, 0, Verdict::kIdle},
      {"20", Phase::kHead, 999, 0, Verdict::kNone},
      {"20", Phase::kHead, 1'000, 0, Verdict::kHead},
      {"20", Phase::kSend, 2'999, 0, Verdict::kNone},
      {"20", Phase::kSend, 3'000, 0, Verdict::kSend},
      {"20", Phase::kBody, 1'000, 0, Verdict::kNone},
      {"20", Phase::kBody, 2'000, 500, Verdict::kNone},
      {"20", Phase::kBody, 2'000, 499, Verdict::kBody},
  };
  constexpr int64_t kSince = 1'000'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.divisor ? c.divisor : "no divisor") << ", phase "
                                      << static_cast<int>(c.phase) << ", " << c.elapsed_ms
                                      << " ms, " << c.body_bytes << " bytes");
    Slot slot;
    slot.phase = c.phase;
    slot.since = kSince;
    slot.body_bytes = c.body_bytes;
    EXPECT_EQ(Overdue(slot, kSince + c.elapsed_ms, LimitsFor(c.divisor)), c.verdict);
  }
}

TEST(SecondsTextTest, WholeSecondsAndTheirFractions) {
  using std::chrono::milliseconds;
  const std::pair<int64_t, const char*> cases[] = {
      {60'000, "60s"}, {1'000, "1s"}, {3'000, "3s"},  {1'500, "1.5s"},
      {50, "0.05s"},   {1, "0.001s"}, {120, "0.12s"}, {20'010, "20.01s"},
  };
  for (auto [ms, text] : cases) EXPECT_EQ(SecondsText(milliseconds(ms)), text) << ms;
}

// Connections of one loop, each in a phase since a time, for the table's choices. The sockets
// are never opened: a choice is seen in the verdict it sets.
class Connections {
 public:
  struct Start {
    Phase phase;
    int64_t since;
  };

  explicit Connections(std::initializer_list<Start> starts) : shard_(context_) {
    for (const Start& start : starts) {
      sockets_.push_back(std::make_unique<boost::asio::ip::tcp::socket>(context_));
      slots_.push_back(shard_.Add(*sockets_.back()));
      slots_.back()->phase = start.phase;
      slots_.back()->since = start.since;
    }
  }
  ~Connections() {
    for (const auto& slot : slots_) shard_.Remove(*slot);
  }

  Slot& operator[](size_t i) { return *slots_[i]; }

  // The verdict of each connection, in the order they came.
  std::vector<Verdict> verdicts() const {
    std::vector<Verdict> all;
    for (const auto& slot : slots_) all.push_back(slot->verdict.load());
    return all;
  }

 private:
  boost::asio::io_context context_;
  Shard shard_;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> sockets_;
  std::vector<std::shared_ptr<Slot>> slots_;
};

constexpr Verdict kNone = Verdict::kNone, kRoom = Verdict::kRoom, kBudget = Verdict::kBudget;

// Room is made by closing the connection that has waited longest for a request or for the rest
// of its head, the first of equals first; one that sends a body or a reply is never chosen.
TEST(ConnectionTableTest, MakeRoomClosesTheLongestWaitingFirst) {
  Connections connections({{Phase::kIdle, 300},
                           {Phase::kHead, 200},
                           {Phase::kBody, 100},
                           {Phase::kSend, 50},
                           {Phase::kIdle, 200}});
  ConnectionTable& table = ConnectionTable::Get();
  ASSERT_TRUE(table.MakeRoom());
  EXPECT_EQ(connections.verdicts(), (std::vector{kNone, kRoom, kNone, kNone, kNone}));
  ASSERT_TRUE(table.MakeRoom());
  EXPECT_EQ(connections.verdicts(), (std::vector{kNone, kRoom, kNone, kNone, kRoom}));
  ASSERT_TRUE(table.MakeRoom());
  EXPECT_EQ(connections.verdicts(), (std::vector{kRoom, kRoom, kNone, kNone, kRoom}));
  EXPECT_FALSE(table.MakeRoom());
}

// The budget from both sides: the heads may hold 64 MiB together; a byte more refuses the
// largest unfinished head (the first of equals), which need not be the one that grew.
TEST(ConnectionTableTest, HeadBudgetRefusesTheLargestHeadPastIt) {
  constexpr size_t kMiB = size_t{1} << 20;
  ConnectionTable& table = ConnectionTable::Get();
  ASSERT_EQ(table.held_bytes(), 0u);
  const Connections::Start head{Phase::kHead, 0}, body{Phase::kBody, 0};
  Connections connections({head, head, head, body, head});
  table.Hold(connections[0], 10 * kMiB);
  table.Hold(connections[1], 15 * kMiB);
  table.Hold(connections[2], 15 * kMiB - 1);
  table.Hold(connections[3], 20 * kMiB);  // a body's bytes count, but it is never refused
  table.Hold(connections[4], 4 * kMiB + 1);
  EXPECT_EQ(table.held_bytes(), 64 * kMiB);
  EXPECT_EQ(connections.verdicts(), (std::vector{kNone, kNone, kNone, kNone, kNone}));
  table.Hold(connections[2], 15 * kMiB);
  EXPECT_EQ(connections.verdicts(), (std::vector{kNone, kBudget, kNone, kNone, kNone}));
  EXPECT_EQ(table.held_bytes(), 49 * kMiB + 1);
}

// What one report call writes to standard error, without the logger's date-time prefix.
std::string ReportAt(int64_t now) {
  ::testing::internal::CaptureStderr();
  ConnectionTable::Get().ReportIfDue(now);
  const std::string line = ::testing::internal::GetCapturedStderr();
  return std::regex_replace(line, std::regex("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d "), "");
}

// One logger line at most every 10 s, from both sides of the interval, and none without a
// count; the counts start again after each line. (Times far past any earlier test's reports.)
TEST(ConnectionTableTest, ReportsAtMostOnceAnIntervalAndOnlyWithCounts) {
  ConnectionTable& table = ConnectionTable::Get();
  int64_t now = NowMs() + 1'000'000'000;
  ReportAt(now);  // whatever an earlier test counted
  now += 10'000;
  table.Count(Verdict::kIdle);
  table.Count(Verdict::kIdle);
  table.Count(Verdict::kRoom);
  EXPECT_EQ(ReportAt(now),
            "http: connections closed since the last such line: 2 idle past 60s, 0 with a head "
            "unfinished after 20s, 0 with a body below 500 B/s, 0 with a reply unread for 60s, 0 "
            "over the 64 MiB head budget (431), 1 to make room\n");
  table.Count(Verdict::kHead);
  table.Count(Verdict::kBudget);
  EXPECT_EQ(ReportAt(now + 9'999), "");
  EXPECT_EQ(ReportAt(now + 10'000),
            "http: connections closed since the last such line: 0 idle past 60s, 1 with a head "
            "unfinished after 20s, 0 with a body below 500 B/s, 0 with a reply unread for 60s, 1 "
            "over the 64 MiB head budget (431), 0 to make room\n");
  EXPECT_EQ(ReportAt(now + 30'000), "");  // nothing closed since
  table.Count(Verdict::kBody);
  table.Count(Verdict::kSend);
  EXPECT_EQ(ReportAt(now + 30'001),
            "http: connections closed since the last such line: 0 idle past 60s, 0 with a head "
            "unfinished after 20s, 1 with a body below 500 B/s, 1 with a reply unread for 60s, 0 "
            "over the 64 MiB head budget (431), 0 to make room\n");
}

}  // namespace
}  // namespace httpserver
