// The Date header value.
#include "http_date.hpp"

#include <gtest/gtest.h>

namespace httpserver {
namespace {

TEST(HttpDateTest, ImfFixdate) {
  EXPECT_EQ(HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

}  // namespace
}  // namespace httpserver
