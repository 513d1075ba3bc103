/*
 * Pins down the exact console texts of the helper functions: operand spacing, removal of a final
 * dot and duration notation.
 */
#include "helper/helper.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

// The separator is added even beside operands that hold spaces or are empty. " => " therefore
// shows two spaces on each side, and an empty last operand still leaves its separator before the
// line feed.
TEST(Sprintln, SeparatesEveryOperandWithOneSpace) {
  EXPECT_EQ(helper::Sprintln("a.b.c", " => ", "x"), "a.b.c  =>  x\n");
  EXPECT_EQ(helper::Sprintln("DNS server started at :53"), "DNS server started at :53\n");
  EXPECT_EQ(helper::Sprintln(), "\n");
  EXPECT_EQ(helper::Sprintln(1500ns, " => ", ""), "1.5\u00b5s  =>  \n");
  EXPECT_EQ(helper::Sprintln(std::string("a"), 42, "b"), "a 42 b\n");
}

// The removal ignores escaping: an escaped final dot goes too and leaves the backslash behind,
// while "a.." loses just one dot.
TEST(FtoD, RemovesExactlyOneFinalDot) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a.b.c.", "a.b.c"}, {"a.b.c", "a.b.c"}, {".", ""}, {"a..", "a."}, {"", ""}, {"a\\.", "a\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(helper::FtoD(c.in), c.out) << c.in;
}

// Below one second a single unit is used, with trailing zeros of the fraction dropped; above it,
// lower units stay even when zero, as in "1h0m0s". The minimum is a case of its own because its
// magnitude is one more than the maximum, so it cannot simply be negated.
TEST(FormatDuration, UsesTheConsoleNotation) {
  struct Case {
    std::chrono::nanoseconds span;
    const char* text;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {850ns, "850ns"},
      {999ns, "999ns"},
      {1000ns, "1\u00b5s"},
      {12500ns, "12.5\u00b5s"},
      {12345ns, "12.345\u00b5s"},
      {1ms, "1ms"},
      {1234567ns, "1.234567ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {2500ms, "2.5s"},
      {1000000001ns, "1.000000001s"},
      {60s + 250ms, "1m0.25s"},
      {59min + 59s, "59m59s"},
      {1h, "1h0m0s"},
      {25h + 1min + 1s + 1ns, "25h1m1.000000001s"},
      {-1500ns, "-1.5\u00b5s"},
      {std::chrono::nanoseconds::max(), "2562047h47m16.854775807s"},
      {std::chrono::nanoseconds::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(helper::FormatDuration(c.span), c.text) << c.text;
}

}  // namespace
