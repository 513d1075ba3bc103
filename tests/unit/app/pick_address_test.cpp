#include <gtest/gtest.h>

#include "dns/dns.hpp"

namespace {

using Bytes = std::optional<std::array<uint8_t, 4>>;

TEST(PickAddress, PrefersTheFirstIPv4AddressAndPrintsAFailure) {
  struct Case {
    std::vector<std::string> addresses;
    std::optional<std::string> error;
    Bytes picked;
    std::string printed;
  } cases[] = {
      {{"10.0.0.1", "10.0.0.2"}, std::nullopt, Bytes{{10, 0, 0, 1}}, ""},
      // Ranked IPv6 first, still answered with IPv4.
      {{"2001:db8::1", "10.0.0.2", "10.0.0.3"}, std::nullopt, Bytes{{10, 0, 0, 2}}, ""},
      {{"2001:db8::1", "2001:db8::2"}, std::nullopt, std::nullopt, ""},
      {{}, std::nullopt, std::nullopt, ""},
      // An IPv4 address with a zone is the first IPv4 text but no address for an A record.
      {{"10.0.0.1%lo", "10.0.0.2"}, std::nullopt, std::nullopt, ""},
      {{},
       "lookup x.test on 127.0.0.1:53: no such host",
       std::nullopt,
       "lookup x.test on 127.0.0.1:53: no such host\n"},
  };
  for (const Case& c : cases) {
    const stubres::LookupResult result{c.addresses, c.error};
    testing::internal::CaptureStdout();
    dns::PrintLookupFailure(result);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    testing::internal::CaptureStdout();
    const Bytes picked = dns::PickAddress(result);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "picking prints nothing";
    EXPECT_EQ(picked, c.picked);
  }
}

}  // namespace
