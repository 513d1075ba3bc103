// The straight encoding of a one-question, one-answer reply against the general encoder of its
// message form, for the names where a shortcut could go wrong.
#include "dnswire/single_answer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace dnswire {
namespace {

// A name of `labels` labels of `length` bytes each, in text form.
std::string LongName(int labels, int length) {
  std::string name;
  for (int i = 0; i < labels; ++i) name += std::string(length, 'a' + i % 26) + ".";
  return name;
}

struct Case {
  const char* label;
  std::string question;
  std::optional<std::string> target;  // an NS target, else 4 bytes of A RDATA
  bool encodable;
};

class SingleAnswerTest : public testing::TestWithParam<Case> {};

TEST_P(SingleAnswerTest, GivesTheBytesOfItsMessageForm) {
  const Case& c = GetParam();
  const Question question{c.question, kTypeMX, 3};
  const std::vector<uint8_t> address{10, 2, 0, 1};
  SingleAnswer answer;
  answer.header = {.id = 0xBEEF, .qr = true, .opcode = kOpcodeNotify, .aa = true, .cd = true};
  answer.question = &question;
  answer.type = c.target ? kTypeNS : kTypeA;
  answer.rclass = kClassIN;
  answer.ttl = 3600;
  if (c.target) {
    answer.rdata_name = *c.target;
  } else {
    answer.rdata = address;
  }
  Message message;
  message.additional.resize(2);  // replaced, as every section is
  AssignMessage(answer, message);
  ASSERT_EQ(message.question.size(), 1u);
  ASSERT_EQ(message.answer.size(), 1u);
  EXPECT_EQ(message.answer.front().name, c.question);
  EXPECT_TRUE(message.additional.empty());

  std::vector<uint8_t> want, got = {0xEE};
  EXPECT_EQ(Encode(message, want), c.encodable);
  EXPECT_EQ(EncodeSingleAnswer(answer, got), c.encodable);
  EXPECT_EQ(got, want);
  if (!c.encodable || c.target == "ns1..local.") return;

  // A decoded request's question: its name as written stands in for the encoding of the
  // decoder's text (which may escape differently, "\046" coming back as "\.").
  Message request;
  request.question = {question};
  std::vector<uint8_t> request_wire;
  ASSERT_TRUE(Encode(request, request_wire));
  Message decoded;
  ASSERT_EQ(Decode(request_wire, decoded), DecodeError::kNone);
  ASSERT_FALSE(decoded.question.front().wire_name.empty());
  answer.question = &decoded.question.front();
  ASSERT_TRUE(EncodeSingleAnswer(answer, got));
  EXPECT_EQ(got, want);
}

// A question's wire form is what the answer writes, for the question and the owner; its text is
// encoded only when it has none.
TEST(SingleAnswer, WritesTheQuestionsWireFormWhenItHasOne) {
  Question question{"a.", kTypeA, kClassIN};
  SingleAnswer answer;
  answer.question = &question;
  answer.type = kTypeA;
  answer.rclass = kClassIN;
  const std::vector<uint8_t> address{10, 2, 0, 1};
  answer.rdata = address;
  std::vector<uint8_t> from_text;
  ASSERT_TRUE(EncodeSingleAnswer(answer, from_text));
  question.wire_name = {1, 'B', 0};  // the same name, as a request may have written it
  std::vector<uint8_t> from_wire;
  ASSERT_TRUE(EncodeSingleAnswer(answer, from_wire));
  std::vector<uint8_t> want = from_text;
  want[kHeaderSize + 1] = 'B';
  want[kHeaderSize + 3 + 4 + 1] = 'B';
  EXPECT_EQ(from_wire, want);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SingleAnswerTest,
    testing::Values(Case{"Root", ".", std::nullopt, true},
                    Case{"MixedCase", "H0001.Bench.TEST.", std::nullopt, true},
                    Case{"Wildcard", "w00001.wild.test.", std::nullopt, true},
                    Case{"EscapedDotAndBackslash", "a\\.b\\\\.c.", std::nullopt, true},
                    Case{"DecimalEscapes", "\\000\\255\\046.x.", std::nullopt, true},
                    Case{"LongestLabel", LongName(1, 63), std::nullopt, true},
                    Case{"LongestName", LongName(4, 62) + "a.", std::nullopt, true},
                    Case{"OneByteTooLong", LongName(4, 62) + "ab.", std::nullopt, false},
                    Case{"NoFinalDot", "a.b", std::nullopt, false},
                    Case{"NameServer", "a.b.c.", "ns1.yamldns.local.", true},
                    Case{"NameServerRoot", "Q.", ".", true},
                    Case{"NameServerNotEncodable", "a.b.c.", "ns1..local.", false}),
    [](const auto& info) { return std::string(info.param.label); });

// A reply without a record (NODATA, NXDOMAIN, SERVFAIL): the question alone, ANCOUNT 0, the
// header's RCODE and flags as set, the same bytes as its message form.
TEST(SingleAnswer, WithoutRecordGivesTheQuestionAlone) {
  const Question question{"Www.Example.test.", kTypeAAAA, kClassIN};
  for (const Header header : {Header{.id = 7, .qr = true, .aa = true},
                              Header{.id = 8, .qr = true, .aa = true, .rcode = kRcodeNameError},
                              Header{.id = 9, .qr = true, .rd = true, .rcode = kRcodeServFail}}) {
    SingleAnswer answer;
    answer.header = header;
    answer.question = &question;
    answer.type = kTypeA;
    answer.has_record = false;
    Message message;
    message.answer.resize(1);  // replaced by none
    AssignMessage(answer, message);
    EXPECT_TRUE(message.answer.empty());
    std::vector<uint8_t> want, got;
    ASSERT_TRUE(Encode(message, want));
    ASSERT_TRUE(EncodeSingleAnswer(answer, got));
    EXPECT_EQ(got, want);
    Message decoded;
    ASSERT_EQ(Decode(got, decoded), DecodeError::kNone);
    EXPECT_EQ(decoded.header, header);
    EXPECT_TRUE(decoded.answer.empty());
    EXPECT_EQ(decoded.question.front(), question);
  }
}

// The decoder keeps a question's name in wire form: the request's own bytes when written in
// full, uncompressed when it ends in a pointer, none when the name is refused or only stepped
// over.
TEST(QuestionWireName, IsTheNameAsWrittenUncompressed) {
  // A header announcing one question.
  const std::vector<uint8_t> header{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  auto message = [&](std::vector<uint8_t> body) {
    std::vector<uint8_t> wire = header;
    wire.insert(wire.end(), body.begin(), body.end());
    return wire;
  };
  // The wire form of labels of the given lengths and the root.
  auto labels = [](std::vector<uint8_t> lengths) {
    std::vector<uint8_t> name;
    for (uint8_t length : lengths) {
      name.push_back(length);
      name.resize(name.size() + length, 'x');
    }
    name.push_back(0);
    return name;
  };
  struct Case {
    const char* label;
    std::vector<uint8_t> wire;
    DecodeError error;
    std::vector<uint8_t> wire_name;
  } cases[] = {
      {"Root", message({0, 0, 1, 0, 1}), DecodeError::kNone, {0}},
      {"TwoLabels", message({1, 'a', 2, 'B', 'c', 0, 0, 1}), DecodeError::kNone,
       {1, 'a', 2, 'B', 'c', 0}},
      // The header's first byte is 0: a root.
      {"PointerToTheHeader", message({1, 'a', 0xC0, 0}), DecodeError::kNone, {1, 'a', 0}},
      {"BadLengthByte", message({0x40, 'a', 0}), DecodeError::kBadLabel, {}},
      {"CutShort", message({3, 'a', 'b'}), DecodeError::kTruncated, {}},
      {"NoRootByte", message({1, 'a'}), DecodeError::kTruncated, {}},
      {"Longest", message(labels({63, 63, 63, 61})), DecodeError::kNone, labels({63, 63, 63, 61})},
      {"OneByteTooLong", message(labels({63, 63, 63, 62})), DecodeError::kNameTooLong, {}},
  };
  for (const Case& c : cases) {
    Message decoded;
    EXPECT_EQ(Decode(c.wire, decoded), c.error) << c.label;
    if (c.error != DecodeError::kNone) {
      EXPECT_TRUE(decoded.question.empty()) << c.label;
      continue;
    }
    ASSERT_EQ(decoded.question.size(), 1u) << c.label;
    EXPECT_EQ(decoded.question.front().wire_name, c.wire_name) << c.label;
    // Stepped over only: neither form.
    ASSERT_EQ(Decode(c.wire, decoded, {.fields_only = true}), DecodeError::kNone) << c.label;
    EXPECT_TRUE(decoded.question.front().name.empty()) << c.label;
    EXPECT_TRUE(decoded.question.front().wire_name.empty()) << c.label;
  }
}

}  // namespace
}  // namespace dnswire
