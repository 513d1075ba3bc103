// The test hook that divides every deadline: only a whole number from 2 to 1000 divides.
#include "connection_limits.hpp"

#include <gtest/gtest.h>

namespace httpserver {
namespace {

TEST(ConnectionLimitsTest, DivisorFromBothEndsOfItsRange) {
  const ConnectionLimits defaults;
  struct Case {
    const char* text;
    unsigned divisor;  // 1: the defaults
  };
  const Case cases[] = {
      {nullptr, 1}, {"", 1},        {"0", 1},    {"1", 1},    {"2", 2},
      {"20", 20},   {"1000", 1000}, {"1001", 1}, {"-2", 1},   {"+2", 1},
      {" 2", 1},    {"2 ", 1},      {"2x", 1},   {"0x10", 1}, {"4294967298", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
    const ConnectionLimits limits = LimitsFor(c.text);
    EXPECT_EQ(limits.idle, defaults.idle / c.divisor);
    EXPECT_EQ(limits.head, defaults.head / c.divisor);
    EXPECT_EQ(limits.body_grace, defaults.body_grace / c.divisor);
    EXPECT_EQ(limits.send, defaults.send / c.divisor);
    EXPECT_EQ(limits.sweep, defaults.sweep / c.divisor);
    EXPECT_EQ(limits.report, defaults.report / c.divisor);
    // A rate and a size are no time: they stay.
    EXPECT_EQ(limits.body_bytes_per_second, 500u);
    EXPECT_EQ(limits.head_budget, size_t{64} << 20);
  }
}

}  // namespace
}  // namespace httpserver
