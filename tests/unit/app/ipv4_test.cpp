/*
 * Checks which texts ParseIPv4 turns into four bytes and which it refuses.
 */
#include "dns/ipv4.hpp"

#include <gtest/gtest.h>

namespace {

using Bytes = std::array<uint8_t, 4>;

// Mapped addresses count in both spellings: c000:0207 splits into c0, 00, 02, 07, hence 192.0.2.7.
// Leading zeros, a trailing space, a zone suffix and other IPv6 addresses all give nullopt.
TEST(ParseIPv4, AcceptsDottedQuadsAndMappedAddressesOnly) {
  struct Case {
    const char* text;
    std::optional<Bytes> bytes;
  } cases[] = {
      {"10.0.0.1", Bytes{10, 0, 0, 1}},
      {"255.255.255.255", Bytes{255, 255, 255, 255}},
      {"0.0.0.0", Bytes{0, 0, 0, 0}},
      {"::ffff:192.0.2.7", Bytes{192, 0, 2, 7}},
      {"::FFFF:c000:0207", Bytes{192, 0, 2, 7}},
      {"010.0.0.1", std::nullopt},
      {"10.0.0.01", std::nullopt},
      {"256.0.0.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1..3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"2001:db8::1", std::nullopt},
      {"::ffff:192.0.2.7%lo", std::nullopt},
      {"example.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dns::ParseIPv4(c.text), c.bytes) << c.text;
}

}  // namespace
