// Address texts and the network error texts, compared whole.
#include "netutil/netutil.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

namespace netutil {
namespace {

// Both ends of the range pass and one past each fails; at most five digits, nothing but digits.
TEST(ParsePortTest, DecimalFromZeroTo65535) {
  // The limit of five digits counts leading zeros, so 00053 is 53 but 000053 is refused. 99999 has
  // few enough digits and fails on its value, and 65536 must not wrap round to 0.
  const std::pair<const char*, std::optional<uint16_t>> cases[] = {
      {"0", 0},
      {"53", 53},
      {"65535", 65535},
      {"65536", std::nullopt},
      {"00053", 53},
      {"000053", std::nullopt},
      {"99999", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x35", std::nullopt},
  };
  for (const auto& [text, port] : cases) EXPECT_EQ(ParsePort(text), port) << text;
}

// The brackets are dropped from the host and a zone is kept. The port is only cut out, not
// checked: "host:" succeeds with an empty one, which ParsePort would refuse.
TEST(SplitHostPortTest, SplitsAtTheLastColonWithBracketsAroundIPv6) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {":53", "", "53"},         {"127.0.0.1:53", "127.0.0.1", "53"},
      {"[::1]:53", "::1", "53"}, {"[fe80::1%lo]:0", "fe80::1%lo", "0"},
      {"host:", "host", ""},     {"[]:53", "", "53"},
  };
  for (const auto& [text, host, port] : cases) {
    std::string error;
    const std::optional<HostPort> split = SplitHostPort(text, &error);
    // A failed split ends the test here, before the result is dereferenced below, and shows the
    // reason it gave.
    ASSERT_TRUE(split) << text << ": " << error;
    EXPECT_EQ(split->host, host) << text;
    EXPECT_EQ(split->port, port) << text;
    EXPECT_EQ(error, "") << text;
  }
}

// Without brackets, a colon left in the host is an error: ::1:53 would split into ::1 and 53, but
// is refused as ambiguous. After a closing bracket exactly one colon must follow, and stray
// brackets are refused in the port as well as in the host.
TEST(SplitHostPortTest, EveryFailureNamesItsReasonAndTheText) {
  const std::pair<const char*, const char*> cases[] = {
      {"noport", "missing port in address noport"},
      {"", "missing port in address "},
      {"::1:53", "too many colons in address ::1:53"},
      {"[::1]", "missing port in address [::1]"},
      {"[::1]x:53", "missing port in address [::1]x:53"},
      {"[::1]::53", "too many colons in address [::1]::53"},
      {"[::1:53", "missing ']' in address [::1:53"},
      {"[[::1]:53", "unexpected '[' in address [[::1]:53"},
      {"a[b:53", "unexpected '[' in address a[b:53"},
      {"a]b:53", "unexpected ']' in address a]b:53"},
      {"host:5[3", "unexpected '[' in address host:5[3"},
      {"host:5]3", "unexpected ']' in address host:5]3"},
  };
  for (const auto& [text, reason] : cases) {
    // Fresh for each row, so a reason left by the row before cannot pass for this one.
    std::string error;
    EXPECT_FALSE(SplitHostPort(text, &error)) << text;
    EXPECT_EQ(error, reason) << text;
  }
}

// The brackets let SplitHostPort take the text apart again. The colon is written even when host or
// port is empty, so ":53" and "localhost:" also split back into the same parts.
TEST(JoinHostPortTest, BracketsOnlyAHostWithAColon) {
  EXPECT_EQ(JoinHostPort("127.0.0.1", "53"), "127.0.0.1:53");
  EXPECT_EQ(JoinHostPort("::1", "53"), "[::1]:53");
  EXPECT_EQ(JoinHostPort("", "53"), ":53");
  EXPECT_EQ(JoinHostPort("localhost", ""), "localhost:");
}

// The address and the system call are each left out with their separator when empty, alone or
// together.
TEST(OpErrorTest, LeavesOutAnEmptyAddressOrSystemCall) {
  EXPECT_EQ(OpError("listen", "udp", ":53", "bind", "address already in use"),
            "listen udp :53: bind: address already in use");
  EXPECT_EQ(OpError("listen", "udp", "", "bind", "address already in use"),
            "listen udp: bind: address already in use");
  EXPECT_EQ(OpError("dial", "udp", "127.0.0.1:53", "", "i/o timeout"),
            "dial udp 127.0.0.1:53: i/o timeout");
  EXPECT_EQ(OpError("read", "udp", "", "", "i/o timeout"), "read udp: i/o timeout");
}

// The C library's own texts begin with a capital, as in "Address already in use"; lower case lets
// them stand at the end of an OpError line.
TEST(ErrnoTextTest, TheSystemsReasonInLowerCase) {
  EXPECT_EQ(ErrnoText(EADDRINUSE), "address already in use");
  EXPECT_EQ(ErrnoText(ECONNREFUSED), "connection refused");
  EXPECT_EQ(ErrnoText(EMFILE), "too many open files");
}

}  // namespace
}  // namespace netutil
