#include <gtest/gtest.h>

#include "dns/dns.hpp"

namespace {

using Bytes = std::optional<std::array<uint8_t, 4>>;

// The resolver's values of address literals, in their order.
std::vector<stubres::Address> Values(std::initializer_list<const char*> literals) {
  std::vector<stubres::Address> values;
  for (const char* literal : literals) values.push_back(stubres::ParseAddress(literal).value());
  return values;
}

TEST(PickAddress, PrefersTheFirstIPv4AddressAndPrintsAFailure) {
  struct Case {
    std::vector<stubres::Address> addresses;
    std::optional<std::string> error;
    Bytes picked;
    std::string printed;
  } cases[] = {
      {Values({"10.0.0.1", "10.0.0.2"}), std::nullopt, Bytes{{10, 0, 0, 1}}, ""},
      // Ranked IPv6 first, still answered with IPv4.
      {Values({"2001:db8::1", "10.0.0.2", "10.0.0.3"}), std::nullopt, Bytes{{10, 0, 0, 2}}, ""},
      // An IPv4-mapped address (from a hosts file or an AAAA record) is an IPv4 address.
      {Values({"2001:db8::1", "::ffff:10.0.0.4", "10.0.0.3"}), std::nullopt, Bytes{{10, 0, 0, 4}},
       ""},
      {Values({"2001:db8::1", "2001:db8::2"}), std::nullopt, std::nullopt, ""},
      {{}, std::nullopt, std::nullopt, ""},
      // An IPv4 address with a zone (written "10.0.0.1%lo") is the first IPv4 address but no
      // address for an A record.
      {Values({"::ffff:10.0.0.1%lo", "10.0.0.2"}), std::nullopt, std::nullopt, ""},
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
