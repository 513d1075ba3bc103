/*
 * Checks the fixed 12-byte message header in both directions, mainly the 16-bit flags word.
 * EncodedFlags takes a Header through the full encoder and picks out the flags, while DecodeHeader
 * reads hand-made bytes, so each direction is held against a known value before the two are run
 * against each other over all flag words.
 */
#include <gtest/gtest.h>

#include <vector>

#include "dnswire/message.hpp"

namespace dnswire {
namespace {

// Encodes a message with empty sections and joins bytes 2 and 3, high byte first. The check is
// EXPECT_TRUE because ASSERT macros can only be used in functions returning void.
uint16_t EncodedFlags(const Header& header) {
  Message message;
  message.header = header;
  std::vector<uint8_t> wire;
  EXPECT_TRUE(Encode(message, wire));
  return static_cast<uint16_t>((wire[2] << 8) | wire[3]);
}

struct FlagCase {
  const char* name;
  Header header;
  uint16_t flags;
};

// Opcode fills the four bits from bit 11 up, so 0xF becomes 0x7800; rcode is the lowest four bits.
TEST(HeaderFlags, EachFieldHasItsBits) {
  const FlagCase cases[] = {
      {"none", {}, 0x0000},
      {"qr", {.qr = true}, 0x8000},
      {"opcode notify", {.opcode = kOpcodeNotify}, 0x2000},
      {"opcode all bits", {.opcode = 0xF}, 0x7800},
      {"aa", {.aa = true}, 0x0400},
      {"tc", {.tc = true}, 0x0200},
      {"rd", {.rd = true}, 0x0100},
      {"ra", {.ra = true}, 0x0080},
      {"z", {.z = true}, 0x0040},
      {"ad", {.ad = true}, 0x0020},
      {"cd", {.cd = true}, 0x0010},
      {"rcode all bits", {.rcode = 0xF}, 0x000F},
      {"rcode notimp", {.rcode = kRcodeNotImp}, 0x0004},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodedFlags(c.header), c.flags);
    const uint8_t wire[kHeaderSize] = {0, 0, static_cast<uint8_t>(c.flags >> 8),
                                       static_cast<uint8_t>(c.flags)};
    WireHeader decoded;
    ASSERT_TRUE(DecodeHeader(wire, decoded));
    EXPECT_EQ(decoded.header, c.header);
  }
}

TEST(HeaderFlags, EveryFlagsWordRoundTrips) {
  // The counter is wider than the flags word because a uint16_t would wrap from 0xFFFF to 0 and
  // the loop would not end.
  for (uint32_t flags = 0; flags <= 0xFFFF; ++flags) {
    const uint8_t wire[kHeaderSize] = {0, 0, static_cast<uint8_t>(flags >> 8),
                                       static_cast<uint8_t>(flags)};
    WireHeader decoded;
    ASSERT_TRUE(DecodeHeader(wire, decoded));
    ASSERT_EQ(EncodedFlags(decoded.header), flags);
  }
}

TEST(DecodeHeader, ReadsIdAndCounts) {
  // The last count has two different nonzero bytes, so swapped bytes would read as 0x0401. The
  // 0xFF after the header must be ignored.
  const uint8_t wire[] = {0xAB, 0xCD, 0x01, 0x00, 0, 1, 0, 2, 0, 3, 0x01, 0x04, 0xFF};
  WireHeader decoded;
  ASSERT_TRUE(DecodeHeader(wire, decoded));
  EXPECT_EQ(decoded.header.id, 0xABCD);
  EXPECT_TRUE(decoded.header.rd);
  EXPECT_EQ(decoded.qdcount, 1);
  EXPECT_EQ(decoded.ancount, 2);
  EXPECT_EQ(decoded.nscount, 3);
  EXPECT_EQ(decoded.arcount, 0x0104);
}

TEST(DecodeHeader, RejectsFewerThanTwelveBytes) {
  // One byte short of a header; Decode must report the same condition as its own error, not as a
  // general truncation.
  const uint8_t wire[kHeaderSize - 1] = {};
  WireHeader decoded;
  EXPECT_FALSE(DecodeHeader(wire, decoded));
  Message message;
  EXPECT_EQ(Decode(wire, message), DecodeError::kShortHeader);
}

}  // namespace
}  // namespace dnswire
