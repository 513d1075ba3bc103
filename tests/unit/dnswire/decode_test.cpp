/*
 * These tests build DNS messages byte by byte with WireBuilder, pass them to Decode and compare
 * the returned error and the filled Message with what is expected. By default a message may stop
 * between fields or entries, or carry extra bytes after the last record, and still decode; strict
 * mode reports those cases as errors. Further tests pin down what a Message holds after a failure
 * or on reuse, how the fields_only option treats names and data, and the largest input accepted.
 * DecodeBody is covered apart, as it needs a header that DecodeHeader has filled first.
 */
#include <gtest/gtest.h>

#include <vector>

#include "dnswire/message.hpp"
#include "wire_builder.hpp"

namespace dnswire {
namespace {

using testing::WireBuilder;

TEST(Decode, TypicalQueryWithOpt) {
  // Header takes the four section counts, then the id and the flags. In 0x0110 the bit 0x0100 is
  // RD and 0x0010 is CD, the two flags checked below.
  const auto wire = WireBuilder()
                        .Header(1, 0, 0, 1, 0xBEEF, 0x0110)
                        .Name({"www", "Example", "com"})
                        .U16(kTypeA)
                        .U16(kClassIN)
                        .Name({})
                        .U16(kTypeOPT)
                        .U16(1232)
                        .U32(0)
                        .U16(0)
                        .bytes();
  Message message;
  ASSERT_EQ(Decode(wire, message), DecodeError::kNone);
  EXPECT_EQ(message.header.id, 0xBEEF);
  EXPECT_TRUE(message.header.rd);
  EXPECT_TRUE(message.header.cd);
  ASSERT_EQ(message.question.size(), 1u);
  // The upper-case E must survive: names are kept as sent, not folded to lower case.
  EXPECT_EQ(message.question[0], (Question{"www.Example.com.", kTypeA, kClassIN}));
  EXPECT_TRUE(message.answer.empty());
  ASSERT_EQ(message.additional.size(), 1u);
  EXPECT_EQ(message.additional[0].name, ".");
  EXPECT_EQ(message.additional[0].type, kTypeOPT);
  // An OPT record uses its class field for the sender's UDP payload size, so 1232 must come
  // through as a plain number.
  EXPECT_EQ(message.additional[0].rclass, 1232);
}

// One cut-off message, with the error and the question list that lenient decoding must leave.
struct ShortQuestionCase {
  const char* what;
  std::vector<uint8_t> wire;
  DecodeError error;
  std::vector<Question> question;
};

// The cut's position decides the outcome. Between two fields, the question is kept and the absent
// fields read as 0; inside a field or a name, the result is kTruncated and the question is
// dropped.
TEST(Decode, MessagesEndingEarly) {
  // Makes a new builder on each call, so bytes added for one case don't leak into the next.
  const auto head = [] { return WireBuilder().Header(1).Name({"a"}); };
  const ShortQuestionCase cases[] = {
      {"ends after the header", WireBuilder().Header(1).bytes(), DecodeError::kNone, {}},
      {"ends after the name", head().bytes(), DecodeError::kNone, {{"a.", 0, 0}}},
      {"ends after the type",
       head().U16(kTypeNS).bytes(),
       DecodeError::kNone,
       {{"a.", kTypeNS, 0}}},
      {"half a type", head().U8(0).bytes(), DecodeError::kTruncated, {}},
      {"half a class", head().U16(kTypeNS).U8(0).bytes(), DecodeError::kTruncated, {}},
      {"second question missing",
       WireBuilder().Header(2).Name({"a"}).U16(1).U16(1).bytes(),
       DecodeError::kNone,
       {{"a.", 1, 1}}},
      {"name cut short", WireBuilder().Header(1).Label("abc").bytes(), DecodeError::kTruncated, {}},
  };
  for (const ShortQuestionCase& c : cases) {
    SCOPED_TRACE(c.what);
    Message message;
    EXPECT_EQ(Decode(c.wire, message), c.error);
    EXPECT_EQ(message.question, c.question);
  }
}

// Writes the header and the question but no records; the caller appends those, and may append
// fewer than the counts announce. The question name starts right after the 12-byte header, so
// Pointer(12) in a record stands for "a.".
WireBuilder QueryWithAnswers(uint16_t ancount, uint16_t arcount = 0) {
  return WireBuilder().Header(1, ancount, 0, arcount).Name({"a"}).U16(kTypeA).U16(kClassIN);
}

TEST(Decode, RecordsMissingAtTheEndAreNoError) {
  // Two answers and two additional records are announced, but a single answer follows. Its data
  // 0x7F000001 is the four bytes 127, 0, 0, 1.
  const auto wire =
      QueryWithAnswers(2, 2).Pointer(12).RecordHead(kTypeA, 4).U32(0x7F000001).bytes();
  Message message;
  ASSERT_EQ(Decode(wire, message), DecodeError::kNone);
  ASSERT_EQ(message.answer.size(), 1u);
  EXPECT_EQ(message.answer[0].name, "a.");
  EXPECT_EQ(message.answer[0].ttl, 3600u);
  EXPECT_EQ(message.answer[0].rdata, (std::vector<uint8_t>{127, 0, 0, 1}));
  EXPECT_TRUE(message.additional.empty());
}

TEST(Decode, BytesAfterTheLastRecordAreIgnored) {
  // The extra bytes start with 0xC0 here and 0x40 below, which would matter if they were read as
  // the start of another owner name. Decoding has to stop once the announced counts are met.
  const auto wire =
      QueryWithAnswers(1).Pointer(12).RecordHead(kTypeA, 4).U32(1).Raw("\xC0junk").bytes();
  Message message;
  ASSERT_EQ(Decode(wire, message), DecodeError::kNone);
  EXPECT_EQ(message.answer.size(), 1u);
  const auto no_records = WireBuilder().Header(1).Name({"a"}).U16(1).U16(1).Raw("\x40xyz").bytes();
  ASSERT_EQ(Decode(no_records, message), DecodeError::kNone);
  EXPECT_EQ(message.question.size(), 1u);
}

struct BadRecordCase {
  const char* what;
  std::vector<uint8_t> wire;
  DecodeError error;
};

// A record that fails is not added to its section, while the question read before it stays. The
// causes differ: 0x41 has top bits 01, which mark neither a label nor a pointer, and the zeros
// after it keep the input from simply running out. Data shorter than its announced length is
// kTruncated, whereas data that is all there but has the wrong size for its type, such as 3 bytes
// for an A record or 4 for AAAA, is kBadRdata.
TEST(Decode, FailuresKeepTheQuestionDecodedBefore) {
  const BadRecordCase cases[] = {
      {"owner with bad label", QueryWithAnswers(1).U8(0x41).Zeros(20).bytes(),
       DecodeError::kBadLabel},
      {"fixed fields cut", QueryWithAnswers(1).Pointer(12).U16(kTypeA).U16(1).U32(0).U8(0).bytes(),
       DecodeError::kTruncated},
      {"data past the end", QueryWithAnswers(1).Pointer(12).RecordHead(kTypeA, 4).U16(0).bytes(),
       DecodeError::kTruncated},
      {"data one byte past the end",
       QueryWithAnswers(1).Pointer(12).RecordHead(kTypeTXT, 4).U8(2).Raw("ab").bytes(),
       DecodeError::kTruncated},
      {"data not matching its length",
       QueryWithAnswers(1).Pointer(12).RecordHead(kTypeA, 3).Raw("abc").bytes(),
       DecodeError::kBadRdata},
      {"bad additional record",
       QueryWithAnswers(0, 1).Pointer(12).RecordHead(kTypeAAAA, 4).U32(0).bytes(),
       DecodeError::kBadRdata},
  };
  for (const BadRecordCase& c : cases) {
    SCOPED_TRACE(c.what);
    Message message;
    EXPECT_EQ(Decode(c.wire, message), c.error);
    EXPECT_EQ(message.question, (std::vector<Question>{{"a.", kTypeA, kClassIN}}));
    EXPECT_TRUE(message.answer.empty());
    EXPECT_TRUE(message.additional.empty());
  }
}

struct StrictCase {
  const char* what;
  std::vector<uint8_t> wire;
  DecodeError lenient, strict;
  size_t questions, answers;  // decoded in strict mode
};

// Each message read both ways: the strict outcome differs only where an entry is missing or
// bytes follow, and names which of the two it is.
TEST(Decode, StrictModeNamesMissingEntriesAndTrailingBytes) {
  // Appends exactly one whole A record whatever the counts say, so a higher count leaves entries
  // missing.
  const auto answer = [](uint16_t ancount, uint16_t arcount = 0) {
    return QueryWithAnswers(ancount, arcount).Pointer(12).RecordHead(kTypeA, 4).U32(1);
  };
  const StrictCase cases[] = {
      {"whole", answer(1).bytes(), DecodeError::kNone, DecodeError::kNone, 1, 1},
      {"one byte after the last record", answer(1).U8(0).bytes(), DecodeError::kNone,
       DecodeError::kTrailingBytes, 1, 1},
      {"announced answer missing", answer(2).bytes(), DecodeError::kNone,
       DecodeError::kMissingRecords, 1, 1},
      {"announced additional missing", answer(1, 1).bytes(), DecodeError::kNone,
       DecodeError::kMissingRecords, 1, 1},
      {"announced question missing", WireBuilder().Header(1).bytes(), DecodeError::kNone,
       DecodeError::kMissingRecords, 0, 0},
      {"question without its class", WireBuilder().Header(1).Name({"a"}).U16(kTypeA).bytes(),
       DecodeError::kNone, DecodeError::kTruncated, 0, 0},
      {"record cut inside", QueryWithAnswers(1).Pointer(12).RecordHead(kTypeA, 4).U16(0).bytes(),
       DecodeError::kTruncated, DecodeError::kTruncated, 1, 0},
      {"nothing announced, nothing sent", WireBuilder().Header(0).bytes(), DecodeError::kNone,
       DecodeError::kNone, 0, 0},
      {"nothing announced, one byte sent", WireBuilder().Header(0).U8(0).bytes(),
       DecodeError::kNone, DecodeError::kTrailingBytes, 0, 0},
  };
  for (const StrictCase& c : cases) {
    SCOPED_TRACE(c.what);
    Message message;
    EXPECT_EQ(Decode(c.wire, message), c.lenient);
    // The strict call comes second because the sizes below describe its result. For the question
    // without its class, the lenient call keeps one question and the strict call keeps none.
    EXPECT_EQ(Decode(c.wire, message, {.strict = true}), c.strict);
    EXPECT_EQ(message.question.size(), c.questions);
    EXPECT_EQ(message.answer.size(), c.answers);
  }
}

TEST(Decode, FieldsOnlyStepsOverNamesAndKeepsDataUnchecked) {
  // A compressed CNAME target and an A record of the wrong length, kept byte for byte.
  const auto wire = QueryWithAnswers(2)
                        .Pointer(12)
                        .RecordHead(kTypeCNAME, 2)
                        .Pointer(12)
                        .Pointer(12)
                        .RecordHead(kTypeA, 3)
                        .Raw("abc")
                        .bytes();
  Message message;
  // Full decoding rejects the 3-byte A record, which shows that the next call succeeds because of
  // fields_only.
  EXPECT_EQ(Decode(wire, message), DecodeError::kBadRdata);
  // Strict mode also proves that stepping over names ends at the right byte: a wrong step would
  // leave bytes over or run short.
  ASSERT_EQ(Decode(wire, message, {.strict = true, .fields_only = true}), DecodeError::kNone);
  ASSERT_EQ(message.answer.size(), 2u);
  // The CNAME target stays a two-byte pointer, which has meaning only together with the whole
  // message.
  EXPECT_EQ(message.answer[0].rdata, (std::vector<uint8_t>{0xC0, 12}));
  EXPECT_EQ(message.answer[1].rdata, (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(message.question[0].name, "");
  EXPECT_EQ(message.question[0].type, kTypeA);
  EXPECT_EQ(message.answer[1].name, "");
  EXPECT_EQ(message.answer[1].type, kTypeA);
  // Names are still checked while stepped over.
  const auto bad_owner = QueryWithAnswers(1).U8(0x41).Zeros(20).bytes();
  EXPECT_EQ(Decode(bad_owner, message, {.fields_only = true}), DecodeError::kBadLabel);
}

// Each count claims 65535 entries while one question is present. Storage has to grow with the
// entries actually read, so the capacities are checked as well as the sizes.
TEST(Decode, HostileCountsAllocateNothingAhead) {
  const auto wire =
      WireBuilder().Header(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF).Name({}).U16(1).U16(1).bytes();
  Message message;
  ASSERT_EQ(Decode(wire, message), DecodeError::kNone);
  EXPECT_EQ(message.question.size(), 1u);
  EXPECT_LE(message.question.capacity(), 1u);
  EXPECT_EQ(message.answer.capacity(), 0u);
}

// Label positions are kept in 16 bits: a longer input must be refused, not read at a wrapped
// position (a name past 64 KiB read as the bytes 64 KiB before it).
TEST(Decode, InputLongerThanTheLargestMessageIsRefused) {
  constexpr uint16_t kTypeUnknown = 999;  // record data kept as it stands
  Message message;
  // Covers the limit itself, one byte over it, and far enough over that the last name starts
  // beyond it.
  for (size_t size : {kMaxMessageSize, kMaxMessageSize + 1, kMaxMessageSize + 100}) {
    // Two filler records put the third record's owner name at the end of `size` bytes.
    WireBuilder wire;
    // Header and root question take 12 + 1 + 4 = 17 bytes, and the first filler 1 + 10 + 40000, so
    // 40028 bytes stand before the second filler. Splitting the filler keeps each record's length
    // within its 16-bit field.
    wire.Header(1, 3).Name({}).U16(kTypeA).U16(1);
    wire.Name({}).RecordHead(kTypeUnknown, 40000).Zeros(40000);
    const size_t tail = 1 + 10 + 5 + 10;  // the second filler's head, then the third record
    // Must be computed before the second filler is appended, since it uses the builder's current
    // size: rest = size - 40028 - 26.
    const auto rest = static_cast<uint16_t>(size - wire.size() - tail);
    wire.Name({}).RecordHead(kTypeUnknown, rest).Zeros(rest);
    wire.Name({"abc"}).RecordHead(kTypeUnknown, 0);
    // Guards the arithmetic above; with a wrong total the limit would not be tested at its exact
    // edge.
    ASSERT_EQ(wire.size(), size);
    const DecodeError error = Decode(wire.bytes(), message);
    if (size <= kMaxMessageSize) {
      ASSERT_EQ(error, DecodeError::kNone) << size;
      EXPECT_EQ(message.answer.at(2).name, "abc.");
    } else {
      EXPECT_EQ(error, DecodeError::kTooLong) << size;
    }
  }
}

TEST(Decode, ReusedMessageIsCleared) {
  Message message;
  ASSERT_EQ(Decode(QueryWithAnswers(1).Pointer(12).RecordHead(kTypeA, 4).U32(1).bytes(), message),
            DecodeError::kNone);
  // The second message has no entries, so anything still in the sections would be left from the
  // first.
  ASSERT_EQ(Decode(WireBuilder().Header(0, 0, 0, 0, 7).bytes(), message), DecodeError::kNone);
  EXPECT_EQ(message.header.id, 7);
  EXPECT_TRUE(message.question.empty());
  EXPECT_TRUE(message.answer.empty());
}

TEST(DecodeBody, TakesTheHeaderGiven) {
  // The opcode sits in bits 11 to 14 of the flags, so 0x2000 gives 4, NOTIFY. The message ends
  // after the name, hence type and class 0 in the question.
  const auto wire = WireBuilder().Header(1, 0, 0, 0, 0x0102, 0x2000).Name({"x"}).bytes();
  WireHeader wire_header;
  ASSERT_TRUE(DecodeHeader(wire, wire_header));
  Message message;
  // DecodeBody gets the whole message, header bytes included, along with the header already
  // decoded.
  ASSERT_EQ(DecodeBody(wire, wire_header, message), DecodeError::kNone);
  EXPECT_EQ(message.header.opcode, kOpcodeNotify);
  EXPECT_EQ(message.header.id, 0x0102);
  EXPECT_EQ(message.question, (std::vector<Question>{{"x.", 0, 0}}));
}

}  // namespace
}  // namespace dnswire
