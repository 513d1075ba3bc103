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

  // A request that carries the question: the name as written stands in for the encoding of the
  // decoder's text (which may escape differently, "\046" coming back as "\.").
  Message request;
  request.question = {question};
  std::vector<uint8_t> request_wire;
  ASSERT_TRUE(Encode(request, request_wire));
  Message decoded;
  ASSERT_EQ(Decode(request_wire, decoded), DecodeError::kNone);
  const std::span<const uint8_t> written = WrittenQuestionName(request_wire);
  ASSERT_FALSE(written.empty());
  answer.question = &decoded.question.front();
  ASSERT_TRUE(EncodeSingleAnswer(answer, got, written));
  EXPECT_EQ(got, want);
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

// Only a name written in full at the question's place, within the limits of a name, is given.
TEST(WrittenQuestionName, GivesOnlyANameWrittenInFull) {
  const std::vector<uint8_t> header(kHeaderSize, 0);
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
    size_t size;  // of the name given, 0 for none
  } cases[] = {
      {"Root", message({0, 0, 1, 0, 1}), 1},
      {"TwoLabels", message({1, 'a', 2, 'B', 'c', 0, 0, 1}), 6},
      {"PointerToTheHeader", message({1, 'a', 0xC0, 0}), 0},
      {"BadLengthByte", message({0x40, 'a', 0}), 0},
      {"CutShort", message({3, 'a', 'b'}), 0},
      {"NoRootByte", message({1, 'a'}), 0},
      {"HeaderOnly", header, 0},
      {"Longest", message(labels({63, 63, 63, 61})), 255},
      {"OneByteTooLong", message(labels({63, 63, 63, 62})), 0},
  };
  for (const Case& c : cases) {
    const std::span<const uint8_t> name = WrittenQuestionName(c.wire);
    EXPECT_EQ(name.size(), c.size) << c.label;
    if (c.size != 0) {
      EXPECT_EQ(name.data(), c.wire.data() + kHeaderSize) << c.label;
    }
  }
}

}  // namespace
}  // namespace dnswire
