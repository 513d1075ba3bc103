/*
 * Checks which address PickAddress chooses from a lookup result and what it prints to standard
 * output.
 */
#include <gtest/gtest.h>

#include "dns/dns.hpp"

namespace {

// IPv6 is picked only when the list has no IPv4 address. An empty list without an error gives an
// empty string and prints nothing.
TEST(PickAddress, PrefersTheFirstIPv4AddressAndPrintsAFailure) {
  struct Case {
    std::vector<std::string> addresses;
    std::optional<std::string> error;
    std::string picked;
    std::string printed;
  } cases[] = {
      {{"10.0.0.1", "10.0.0.2"}, std::nullopt, "10.0.0.1", ""},
      // Ranked IPv6 first, still answered with IPv4.
      {{"2001:db8::1", "10.0.0.2", "10.0.0.3"}, std::nullopt, "10.0.0.2", ""},
      {{"2001:db8::1", "2001:db8::2"}, std::nullopt, "2001:db8::1", ""},
      {{}, std::nullopt, "", ""},
      {{},
       "lookup x.test on 127.0.0.1:53: no such host",
       "",
       "lookup x.test on 127.0.0.1:53: no such host\n"},
  };
  for (const Case& c : cases) {
    // Capturing starts anew for each case, so output from one cannot count for the next.
    testing::internal::CaptureStdout();
    std::string picked = dns::PickAddress({c.addresses, c.error});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.picked;
    EXPECT_EQ(picked, c.picked);
  }
}

}  // namespace
