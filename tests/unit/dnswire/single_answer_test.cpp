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

}  // namespace
}  // namespace dnswire
