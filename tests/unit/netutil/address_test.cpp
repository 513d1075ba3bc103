/*
 * Checks that address literals are parsed and written back in one canonical text. Accepted
 * literals go through ParseAddress and then AddressText, so differently written forms of one
 * address must meet in the same output. Refused texts only have to give an empty result.
 */
#include "netutil/address.hpp"

#include <gtest/gtest.h>

namespace netutil {
namespace {

// An IPv4-mapped address comes back as plain IPv4, in hex too: ::ffff:0102:0304 gives 1.2.3.4.
// Without the ffff group it stays IPv6, as ::102:304.
TEST(Address, LiteralsAndTexts) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"1.2.3.4", "1.2.3.4"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"::", "::"},
      {"::1", "::1"},
      {"2001:DB8::1", "2001:db8::1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},       // the longest run
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of equal runs
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {"1:0:0:0:0:0:0:0", "1::"},
      {"::ffff:1.2.3.4", "1.2.3.4"},
      {"::ffff:0102:0304", "1.2.3.4"},
      {"::1.2.3.4", "::102:304"},
      {"fe80::1%eth0", "fe80::1%eth0"},
      {"::ffff:1.2.3.4%lo", "1.2.3.4%lo"},
      // The longest literal, 45 characters; a zone is not counted in them.
      {"ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"0000:0000:0000:0000:0000:ffff:255.255.255.255%eth0", "255.255.255.255%eth0"},
  };
  for (const auto& [literal, text] : cases) {
    std::optional<Address> address = ParseAddress(literal);
    // Stops here on a refused literal, because the next line dereferences the result.
    ASSERT_TRUE(address) << literal;
    EXPECT_EQ(AddressText(*address), text) << literal;
  }
}

// Leading zeros in an IPv4 part, a zone on plain IPv4 and an empty zone are all refused.
TEST(Address, NotLiterals) {
  for (std::string_view text :
       {"", "1.2.3", "1.2.3.4.5", "01.2.3.4", "1.2.3.04", "256.1.1.1", "1.2.3.4%eth0", "fe80::1%",
        "1.2.3.-4", " 1.2.3.4", "example.com", "1:2:3:4:5:6:7:8:9", "::g", "[::1]", "1::2::3",
        "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.2550"}) {  // 46 characters
    EXPECT_FALSE(ParseAddress(text)) << text;
  }
}

}  // namespace
}  // namespace netutil
