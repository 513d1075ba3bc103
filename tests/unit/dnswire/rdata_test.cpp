/*
 * Checks how the decoder validates record data and stores it. Each case is placed as the only
 * answer of a message that Decode then reads, so the data is seen with real offsets and with bytes
 * following it. Compressed names in known types must come out in full, since a pointer means
 * nothing once the data is taken out of its message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dnswire/message.hpp"
#include "wire_builder.hpp"

namespace dnswire {
namespace {

using testing::WireBuilder;

// "example.com." is at offset 12, so record data can point to it.
constexpr uint16_t kExampleAt = 12;
// The 13 bytes that must replace a 2-byte pointer to this name in stored data.
const std::vector<uint8_t> kExampleWire = WireBuilder().Name({"example", "com"}).bytes();

// Decoding is expected to give error; stored matters only when that is kNone, and needs filling
// only where a pointer was expanded.
struct RdataCase {
  const char* what;
  uint16_t type;
  WireBuilder rdata;
  DecodeError error;
  std::vector<uint8_t> stored;  // empty: the data as given
};

WireBuilder Rd() { return WireBuilder(); }

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Fixed sizes are checked exactly, with one exception: A data of no bytes is accepted. Data that
// ends too early or too late gives kBadRdata, while a wrong label type inside it keeps its own
// error, kBadLabel.
std::vector<RdataCase> Cases() {
  const auto ns1 = Rd().Name({"ns1", "example", "com"}).bytes();
  // The fields before the MAC size: algorithm name, 6 bytes of time and the fudge. The lambda
  // returns a builder by value, so each case can append to its own.
  const auto tsig_head = [] { return Rd().Name({"hmac-sha256"}).Zeros(6).U16(300); };
  // The last case shows that bytes of an unknown type stay untouched, even where they look like a
  // pointer. In the SOA case the pointer grows to 13 bytes and the rest follows unchanged. The
  // option with length 9 but 8 bytes of data fails by one byte.
  return {
      {"A", kTypeA, Rd().U32(0x0A000001), DecodeError::kNone, {}},
      {"A short", kTypeA, Rd().Raw("abc"), DecodeError::kBadRdata, {}},
      {"A long", kTypeA, Rd().Raw("abcde"), DecodeError::kBadRdata, {}},
      {"empty A", kTypeA, Rd(), DecodeError::kNone, {}},
      {"AAAA", kTypeAAAA, Rd().Zeros(16), DecodeError::kNone, {}},
      {"AAAA with 4 bytes", kTypeAAAA, Rd().U32(1), DecodeError::kBadRdata, {}},
      {"AAAA with 15 bytes", kTypeAAAA, Rd().Zeros(15), DecodeError::kBadRdata, {}},
      {"AAAA with 17 bytes", kTypeAAAA, Rd().Zeros(17), DecodeError::kBadRdata, {}},
      {"NS", kTypeNS, Rd().Name({"ns1", "example", "com"}), DecodeError::kNone, {}},
      {"NS compressed", kTypeNS, Rd().Label("ns1").Pointer(kExampleAt), DecodeError::kNone, ns1},
      {"NS with a byte after", kTypeNS, Rd().Name({"ns1"}).U8(0), DecodeError::kBadRdata, {}},
      {"NS with a bad label", kTypeNS, Rd().U8(0x80).U8(0), DecodeError::kBadLabel, {}},
      {"CNAME", kTypeCNAME, Rd().Pointer(kExampleAt), DecodeError::kNone, kExampleWire},
      {"PTR with half a pointer", kTypePTR, Rd().Label("a").U8(0xC0), DecodeError::kBadRdata, {}},
      {"MX", kTypeMX, Rd().U16(10).Pointer(kExampleAt), DecodeError::kNone,
       Concat({{0, 10}, kExampleWire})},
      {"MX without a name", kTypeMX, Rd().U16(10), DecodeError::kBadRdata, {}},
      {"MX with one byte", kTypeMX, Rd().U8(10), DecodeError::kBadRdata, {}},
      {"SOA", kTypeSOA, Rd().Pointer(kExampleAt).Name({"h"}).Zeros(20), DecodeError::kNone,
       Concat({kExampleWire, Rd().Name({"h"}).Zeros(20).bytes()})},
      {"SOA with 19 bytes", kTypeSOA, Rd().Name({}).Name({}).Zeros(19), DecodeError::kBadRdata, {}},
      {"SOA with 21 bytes", kTypeSOA, Rd().Name({}).Name({}).Zeros(21), DecodeError::kBadRdata, {}},
      {"SRV", kTypeSRV, Rd().U16(1).U16(2).U16(53).Name({"t"}), DecodeError::kNone, {}},
      {"SRV with 5 bytes", kTypeSRV, Rd().Zeros(5), DecodeError::kBadRdata, {}},
      {"TXT", kTypeTXT, Rd().Label("abc").U8(0).Label("d"), DecodeError::kNone, {}},
      {"TXT string past its data", kTypeTXT, Rd().U8(5).Raw("ab"), DecodeError::kBadRdata, {}},
      {"OPT with an option", kTypeOPT, Rd().U16(10).U16(8).Zeros(8), DecodeError::kNone, {}},
      {"OPT option past its data",
       kTypeOPT,
       Rd().U16(10).U16(9).Zeros(8),
       DecodeError::kBadRdata,
       {}},
      {"OPT with 3 bytes", kTypeOPT, Rd().U16(10).U8(0), DecodeError::kBadRdata, {}},
      {"TSIG",
       kTypeTSIG,
       tsig_head().U16(4).U32(0).U16(0x1234).U16(0).U16(0),
       DecodeError::kNone,
       {}},
      {"TSIG with other data",
       kTypeTSIG,
       tsig_head().U16(0).U16(1).U16(0).U16(2).U16(0),
       DecodeError::kNone,
       {}},
      {"TSIG without other length",
       kTypeTSIG,
       tsig_head().U16(0).U16(1).U16(0),
       DecodeError::kBadRdata,
       {}},
      {"TSIG MAC past its data",
       kTypeTSIG,
       tsig_head().U16(32).Zeros(10),
       DecodeError::kBadRdata,
       {}},
      {"unknown type kept raw",
       99,
       Rd().Pointer(kExampleAt).Raw(" any bytes"),
       DecodeError::kNone,
       {}},
  };
}

TEST(Rdata, KnownTypesAreCheckedAndNamesExpanded) {
  for (const RdataCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    const auto& data = c.rdata.bytes();
    // The name after the data makes the record's length matter: "MX without a name" would
    // otherwise find "next" there and pass. The header does not count these bytes, and good cases
    // must decode in spite of them.
    const auto wire = WireBuilder()
                          .Header(1, 1)
                          .Name({"example", "com"})
                          .U16(kTypeA)
                          .U16(kClassIN)
                          .Pointer(kExampleAt)
                          .RecordHead(c.type, static_cast<uint16_t>(data.size()))
                          .Raw(std::string(data.begin(), data.end()))
                          .Name({"next"})  // bytes after the data, in reach of a runaway name
                          .bytes();
    Message message;
    ASSERT_EQ(Decode(wire, message), c.error);
    if (c.error != DecodeError::kNone) {
      // A record with bad data must not be left among the answers.
      EXPECT_TRUE(message.answer.empty());
      continue;
    }
    ASSERT_EQ(message.answer.size(), 1u);
    EXPECT_EQ(message.answer[0].rdata, c.stored.empty() ? data : c.stored);
    // The decoder gives names as wire bytes in rdata and leaves rdata_name unset; Encode would use
    // rdata_name instead of rdata if it were set.
    EXPECT_FALSE(message.answer[0].rdata_name);
  }
}

TEST(Rdata, NameRunningPastItsLengthIsBadData) {
  // RDLENGTH 3 cuts "ns1." (5 bytes); the record after it would complete the name.
  const auto wire =
      WireBuilder().Header(0, 2).Name({}).RecordHead(kTypeNS, 3).Label("ns1").U8(0).bytes();
  // The label needs 4 bytes with its length byte, and RDLENGTH allows 3. The message itself is
  // long enough, so the error is kBadRdata and not kTruncated.
  Message message;
  EXPECT_EQ(Decode(wire, message), DecodeError::kBadRdata);
}

}  // namespace
}  // namespace dnswire
