#include "dnswire/spares.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dnswire {
namespace {

// A message whose every field is set, so that anything a spare kept from it would show.
Message UsedMessage() {
  Message message;
  message.header.id = 7;
  message.header.qr = message.header.aa = true;
  message.header.rcode = kRcodeNameError;
  message.question.push_back({"a-question-name-too-long-for-a-short-string.", kTypeAAAA, 3});
  message.question.back().wire_name.assign(46, 'x');
  Record record{
      "a-record-name-too-long-for-a-short-string.", kTypeNS, 3, 99, {1, 2, 3, 4, 5}, "ns.example."};
  message.answer.push_back(record);
  message.additional.push_back(record);
  return message;
}

// Parts handed out again are in their default state, nothing of their last use left but the
// capacity of their buffers; the message comes back with empty sections.
TEST(Spares, PartsComeBackEmptyWithTheirBuffers) {
  Message message = UsedMessage();
  GiveBack(message);
  EXPECT_EQ(message, Message{});

  Question question = TakeQuestion();
  EXPECT_EQ(question, Question{});
  EXPECT_TRUE(question.wire_name.empty());  // not compared by ==
  EXPECT_GE(question.name.capacity(), 44u);
  EXPECT_GE(question.wire_name.capacity(), 46u);

  Record record = TakeRecord();
  EXPECT_EQ(record, Record{});
  EXPECT_GE(record.name.capacity(), 42u);
  EXPECT_GE(record.rdata.capacity(), 5u);
  EXPECT_EQ(TakeRecord(), Record{});  // the second record

  Message again = TakeMessage();
  EXPECT_EQ(again, Message{});
  EXPECT_GE(again.question.capacity(), 1u);
  EXPECT_GE(again.answer.capacity(), 1u);
}

// A record's large RDATA (a query may carry up to 64 KB) is not kept.
TEST(Spares, LargeRdataIsNotKept) {
  Message message;
  message.additional.push_back(
      {"big.", kTypeTXT, kClassIN, 0, std::vector<uint8_t>(4000, 'x'), {}});
  GiveBack(message);
  Record record = TakeRecord();
  EXPECT_EQ(record, Record{});
  EXPECT_LT(record.rdata.capacity(), 4000u);
}

// A recycled message gives its parts back when it goes; a moved-from one gives back nothing.
TEST(Spares, RecycledMessageGivesItsPartsBack) {
  {
    RecycledMessage first;
    first.question.push_back({"one-more-name-too-long-for-a-short-string.", kTypeA, kClassIN});
    RecycledMessage second(std::move(first));
  }
  Question question = TakeQuestion();
  EXPECT_EQ(question, Question{});
  EXPECT_GE(question.name.capacity(), 42u);
}

}  // namespace
}  // namespace dnswire
