/*
 * Pins down how Encode turns a Message into DNS wire bytes and how its output relates to Decode.
 * The encoding tests start from the message built by Reply, change one part, and compare the
 * resulting bytes with a hand-built or computed expectation. Some pass in a vector that already
 * holds bytes, because Encode must replace the content on success and leave it empty on failure.
 * The last test begins with compressed wire bytes instead and goes through Decode, Encode and
 * Decode again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dnswire/message.hpp"
#include "wire_builder.hpp"

namespace dnswire {
namespace {

using testing::WireBuilder;

// The shared baseline has one question and one answer. Tests that look for the answer's data at
// the end of the wire rely on the authority and additional sections staying empty.
Message Reply() {
  Message message;
  message.header = {.id = 0x4242, .qr = true, .aa = true, .rd = true};
  message.question.push_back({"Host.example.", kTypeNS, kClassIN});
  Record record;
  record.name = "Host.example.";
  record.type = kTypeA;
  record.rclass = kClassIN;
  record.ttl = 3600;
  record.rdata = {192, 0, 2, 1};
  message.answer.push_back(record);
  return message;
}

TEST(Encode, WritesEveryNameInFull) {
  // The stale byte shows that Encode replaces the vector's content rather than appending to it.
  std::vector<uint8_t> wire = {0xEE};
  ASSERT_TRUE(Encode(Reply(), wire));
  // The flags are QR 0x8000, AA 0x0400 and RD 0x0100, together 0x8500. The owner name is spelled
  // out again, with its case kept, where a compression pointer could have stood.
  const auto expected = WireBuilder()
                            .Header(1, 1, 0, 0, 0x4242, 0x8500)
                            .Name({"Host", "example"})
                            .U16(kTypeNS)
                            .U16(kClassIN)
                            .Name({"Host", "example"})
                            .RecordHead(kTypeA, 4)
                            .U32(0xC0000201)
                            .bytes();
  EXPECT_EQ(wire, expected);
}

// A set rdata_name takes precedence over rdata, even when it is empty: the {9, 9} bytes must not
// reach the wire. An empty name gives zero bytes of data, while the root name "." gives a single
// zero byte.
struct RdataNameCase {
  const char* what;
  std::optional<std::string> rdata_name;
  std::vector<uint8_t> rdata;
  std::vector<uint8_t> encoded_rdata;
};

TEST(Encode, RecordDataFromNameOrBytes) {
  const RdataNameCase cases[] = {
      {"host name", "ns1.Example.", {9, 9}, WireBuilder().Name({"ns1", "Example"}).bytes()},
      {"empty host name", "", {9, 9}, {}},
      {"root host name", ".", {}, {0}},
      {"no address", std::nullopt, {}, {}},
      {"bytes", std::nullopt, {1, 2, 3}, {1, 2, 3}},
  };
  for (const RdataNameCase& c : cases) {
    SCOPED_TRACE(c.what);
    Message message = Reply();
    message.answer[0].rdata = c.rdata;
    message.answer[0].rdata_name = c.rdata_name;
    std::vector<uint8_t> wire;
    // Must be an ASSERT: after a failure wire is empty and the index arithmetic below would run
    // out of bounds.
    ASSERT_TRUE(Encode(message, wire));
    // The answer's data ends the message, so its two length bytes sit just before it. For
    // "ns1.Example." the data takes 4 + 8 + 1 = 13 bytes, and the length starts 15 bytes from the
    // end.
    const size_t rdlength_at = wire.size() - c.encoded_rdata.size() - 2;
    EXPECT_EQ((wire[rdlength_at] << 8) | wire[rdlength_at + 1], c.encoded_rdata.size());
    EXPECT_EQ(std::vector<uint8_t>(wire.begin() + rdlength_at + 2, wire.end()), c.encoded_rdata);
  }
}

TEST(Encode, UnencodableNameEncodesNothing) {
  // In order: no final dot, an empty label, a label of 64 bytes where 63 is the limit, a leading
  // dot, and a bad name in another section. The unary plus turns each lambda into a plain function
  // pointer, giving the list one element type.
  const auto cases = {
      +[](Message& m) { m.answer[0].rdata_name = "ns1.example"; },
      +[](Message& m) { m.answer[0].rdata_name = "ns1..example."; },
      +[](Message& m) { m.answer[0].name = std::string(64, 'a') + "."; },
      +[](Message& m) { m.question[0].name = ".Host."; },
      +[](Message& m) { m.authority.emplace_back().name = "x"; },
  };
  for (const auto& spoil : cases) {
    Message message = Reply();
    spoil(message);
    std::vector<uint8_t> wire = {1, 2};
    EXPECT_FALSE(Encode(message, wire));
    EXPECT_TRUE(wire.empty());
  }
}

TEST(Encode, CountsComeFromTheSections) {
  Message message = Reply();
  message.authority.push_back(message.answer[0]);
  message.additional.push_back(message.answer[0]);
  message.additional.push_back(message.answer[0]);
  message.question.clear();
  std::vector<uint8_t> wire;
  ASSERT_TRUE(Encode(message, wire));
  // Bytes 4 to 11 hold the four counts, here 0 questions, 1 answer, 1 authority and 2 additional
  // records.
  EXPECT_EQ(std::vector<uint8_t>(wire.begin() + 4, wire.begin() + 12),
            (std::vector<uint8_t>{0, 0, 0, 1, 0, 1, 0, 2}));
}

// A section's count and a record's data length are 16-bit fields: the largest fits, one more
// encodes nothing.
TEST(Encode, LargestCountAndDataLengthFitAndOneMoreEncodesNothing) {
  constexpr size_t kLargest = 65535;
  for (size_t size : {kLargest, kLargest + 1}) {
    Message message = Reply();
    message.answer[0].rdata.assign(size, 0x5A);
    std::vector<uint8_t> wire;
    EXPECT_EQ(Encode(message, wire), size == kLargest) << size;
    if (size == kLargest) {
      // With the data last in the message, these are the two length bytes in front of it.
      EXPECT_EQ(std::vector<uint8_t>(wire.end() - kLargest - 2, wire.end() - kLargest),
                (std::vector<uint8_t>{0xFF, 0xFF}));
    } else {
      EXPECT_TRUE(wire.empty());
    }
  }
  for (size_t count : {kLargest, kLargest + 1}) {
    Message message = Reply();
    Record root;
    root.name = ".";
    root.type = kTypeA;
    root.rclass = kClassIN;
    // Each root record takes 11 bytes, so the largest count encodes to over 700,000 bytes: Encode
    // must not cap the total size.
    message.additional.assign(count, root);
    std::vector<uint8_t> wire;
    EXPECT_EQ(Encode(message, wire), count == kLargest) << count;
    if (count == kLargest) {
      EXPECT_EQ(std::vector<uint8_t>(wire.begin() + kArcountOffset, wire.begin() + kHeaderSize),
                (std::vector<uint8_t>{0xFF, 0xFF}));
    } else {
      EXPECT_TRUE(wire.empty());
    }
  }
}

TEST(RoundTrip, DecodedMessageEncodesToTheSameMessage) {
  // Pointer(12) refers to the question name, which starts right after the 12-byte header. That
  // name takes 17 bytes in full against 2 for a pointer.
  const auto wire = WireBuilder()
                        .Header(1, 2, 1, 1, 0x0A0B, 0x81A3)
                        .Name({"W w", "ex.ample", std::string_view("\0\xff", 2)})
                        .U16(kTypeMX)
                        .U16(3)
                        .Pointer(12)
                        .RecordHead(kTypeMX, 4)
                        .U16(5)
                        .Pointer(12)
                        .Label("Sub")
                        .Pointer(12)
                        .RecordHead(kTypeCNAME, 2)
                        .Pointer(12)
                        .Name({"z"})
                        .RecordHead(kTypeSOA, 23)
                        .Pointer(12)
                        .U8(0)
                        .Zeros(20)
                        .Name({})
                        .RecordHead(kTypeOPT, 4)
                        .U16(3)
                        .U16(0)
                        .bytes();
  Message decoded;
  ASSERT_EQ(Decode(wire, decoded), DecodeError::kNone);
  // A space or dot inside a label is escaped with a backslash, and the bytes 0 and 255 become
  // three-digit decimal escapes, so they stay distinct from label separators.
  EXPECT_EQ(decoded.question[0].name, "W\\ w.ex\\.ample.\\000\\255.");
  std::vector<uint8_t> encoded;
  ASSERT_TRUE(Encode(decoded, encoded));
  EXPECT_GT(encoded.size(), wire.size());  // the compressed names are written in full
  Message again;
  ASSERT_EQ(Decode(encoded, again), DecodeError::kNone);
  EXPECT_EQ(again, decoded);
}

}  // namespace
}  // namespace dnswire
