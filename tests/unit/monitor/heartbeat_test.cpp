// Heartbeats: a worker is stuck once its loop has not turned for two seconds.
#include "monitor/heartbeat.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace monitor {
namespace {

TEST(HeartbeatTest, NamesEachWorkerLateByTwoSecondsOrMore) {
  Heartbeats beats(3);
  boost::asio::io_context first, third;
  beats.Attach(0, first.get_executor(), "");
  beats.Attach(2, third.get_executor(), "");
  beats.Attach(7, third.get_executor(), "");  // beyond the room: not watched
  const auto now = Heartbeats::Clock::now();
  EXPECT_EQ(beats.Stuck(now), "");
  EXPECT_EQ(beats.Stuck(now + std::chrono::milliseconds(1900)), "");
  EXPECT_EQ(beats.Stuck(now + std::chrono::milliseconds(2500)),
            "worker 0 stuck for 2.5 s; worker 2 stuck for 2.5 s");
  // A loop that turns stamps again; one that does not stays late. Worker 0's loop runs until
  // it has stamped since `turned` (no longer late just under two seconds after it), with a
  // generous guard.
  const auto turned = Heartbeats::Clock::now();
  const auto just_under = turned + Heartbeats::kStuckAfter - std::chrono::nanoseconds(1);
  const auto guard = turned + std::chrono::seconds(10);
  while (beats.Stuck(just_under).starts_with("worker 0") && Heartbeats::Clock::now() < guard) {
    first.run_for(Heartbeats::kPeriod);
  }
  EXPECT_TRUE(beats.Stuck(turned + Heartbeats::kStuckAfter).starts_with("worker 2 stuck for "))
      << beats.Stuck(turned + Heartbeats::kStuckAfter);
  const auto later = Heartbeats::Clock::now();
  EXPECT_EQ(beats.Stuck(later + std::chrono::milliseconds(2100)).substr(0, 8), "worker 0");
}

// The two seconds from both sides: each stamp is taken between `before` and `after`, so a
// worker is not stuck up to just under two seconds past `before`, and is at two past `after`.
TEST(HeartbeatTest, StuckFromTwoSecondsOnExactly) {
  Heartbeats beats(2);
  boost::asio::io_context first, second;
  const auto before = Heartbeats::Clock::now();
  beats.Attach(0, first.get_executor(), "");
  beats.Attach(1, second.get_executor(), "");
  const auto after = Heartbeats::Clock::now();
  // Two seconds, as the documentation of /health gives them.
  const auto two_seconds = std::chrono::seconds(2);
  EXPECT_EQ(beats.Stuck(before + two_seconds - std::chrono::microseconds(1)), "");
  EXPECT_EQ(beats.Stuck(after + two_seconds), "worker 0 stuck for 2.0 s; worker 1 stuck for 2.0 s");
}

}  // namespace
}  // namespace monitor
