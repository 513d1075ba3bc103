// The Date header value.
#include "http_date.hpp"

#include <gtest/gtest.h>

namespace httpserver {
namespace {

// Checks date formatting against known Unix times, both as a bare value and as a complete header
// line.
TEST(HttpDateTest, ImfFixdate) {
  EXPECT_EQ(HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

// Moving from second 0 to 1 shows that no earlier text is reused. The last time exceeds a signed
// 32-bit value.
TEST(HttpDateTest, HeaderLineFollowsTheSecond) {
  EXPECT_EQ(HttpDateLine(0), "Date: Thu, 01 Jan 1970 00:00:00 GMT\r\n");
  EXPECT_EQ(HttpDateLine(1), "Date: Thu, 01 Jan 1970 00:00:01 GMT\r\n");
  EXPECT_EQ(HttpDate(1), "Thu, 01 Jan 1970 00:00:01 GMT");
  EXPECT_EQ(HttpDateLine(4102444799), "Date: Thu, 31 Dec 2099 23:59:59 GMT\r\n");
}

}  // namespace
}  // namespace httpserver
