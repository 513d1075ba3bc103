/*
 * Checks that a formatted log line is the local time, a space and the message, with a newline
 * added only if the message lacks one.
 */
#include "stdlog/stdlog.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace {

class FormatLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    // localtime_r need not reread TZ, so the change is applied here.
    tzset();
  }
};

TEST_F(FormatLineTest, PrefixesLocalDateAndTimeAndEndsInOneNewline) {
  constexpr std::time_t kWhen = 1'000'000'000;  // 2001-09-09 01:46:40 UTC
  struct Case {
    const char* message;
    const char* line;
  } cases[] = {
      {"Shutting down the server...", "2001/09/09 01:46:40 Shutting down the server...\n"},
      {"already ends\n", "2001/09/09 01:46:40 already ends\n"},
      {"", "2001/09/09 01:46:40 \n"},
      {"two\n\n", "2001/09/09 01:46:40 two\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(stdlog::FormatLine(kWhen, c.message), c.line);
}

TEST_F(FormatLineTest, PadsEveryFieldWithZeros) {
  // 946684800 is midnight, plus 3661 s: one hour, minute and second.
  constexpr std::time_t kWhen = 946'688'461;  // 2000-01-01 01:01:01 UTC
  EXPECT_EQ(stdlog::FormatLine(kWhen, "x"), "2000/01/01 01:01:01 x\n");
}

}  // namespace
