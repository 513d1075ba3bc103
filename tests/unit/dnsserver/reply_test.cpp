/*
 * Checks which parts of a request SetReply carries into a reply, which it resets and which it
 * leaves as they were. Request builds a message with nearly everything set, so that a field copied
 * by mistake shows up against a default reply.
 */
#include "dnsserver/reply.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace dnsserver {
namespace {

// Each flag but QR is set, the rcode is 3, and there is a second question and an OPT record, none
// of which belongs in a plain reply.
dnswire::Message Request(uint8_t opcode) {
  dnswire::Message request = testing::Query("Example.COM.", dnswire::kTypeMX);
  request.header = {0x4321, false, opcode, true, true, true, true, true, true, true, 3};
  request.question.push_back({"second.", dnswire::kTypeA, dnswire::kClassIN});
  request.additional.push_back(testing::MakeRecord(".", dnswire::kTypeOPT, 4096, 0, {}));
  return request;
}

TEST(SetReply, QueryCopiesRdAndCd) {
  dnswire::Message reply;
  SetReply(reply, Request(dnswire::kOpcodeQuery));
  const dnswire::Header& h = reply.header;
  EXPECT_EQ(h.id, 0x4321);
  EXPECT_TRUE(h.qr);
  EXPECT_EQ(h.opcode, dnswire::kOpcodeQuery);
  EXPECT_TRUE(h.rd);
  EXPECT_TRUE(h.cd);
  EXPECT_FALSE(h.aa || h.tc || h.ra || h.z || h.ad);
  EXPECT_EQ(h.rcode, dnswire::kRcodeSuccess);
  ASSERT_EQ(reply.question.size(), 1u);
  EXPECT_EQ(reply.question[0].name, "Example.COM.");
  EXPECT_EQ(reply.question[0].type, dnswire::kTypeMX);
  EXPECT_TRUE(reply.additional.empty());
}

TEST(SetReply, NotifyLeavesRdAndCdAlone) {
  dnswire::Message reply;
  SetReply(reply, Request(dnswire::kOpcodeNotify));
  EXPECT_EQ(reply.header.opcode, dnswire::kOpcodeNotify);
  EXPECT_FALSE(reply.header.rd);
  EXPECT_FALSE(reply.header.cd);
}

// SetReply runs twice: the question must be replaced, not appended, so its count stays 1. AA and
// the answer survive, while SERVFAIL is reset to success.
TEST(SetReply, KeepsTheReplysOtherFields) {
  dnswire::Message reply;
  reply.header.aa = true;
  reply.header.rcode = dnswire::kRcodeServFail;
  reply.answer.push_back(
      testing::MakeRecord("a.", dnswire::kTypeA, dnswire::kClassIN, 3600, {1, 2, 3, 4}));
  SetReply(reply, Request(dnswire::kOpcodeQuery));
  SetReply(reply, Request(dnswire::kOpcodeQuery));
  EXPECT_TRUE(reply.header.aa);
  EXPECT_FALSE(reply.header.ra);
  EXPECT_EQ(reply.header.rcode, dnswire::kRcodeSuccess);
  EXPECT_EQ(reply.question.size(), 1u);
  EXPECT_EQ(reply.answer.size(), 1u);
}

// With no first question to copy, SetReply must not index into the empty list.
TEST(SetReply, RequestWithoutQuestionLeavesQuestionEmpty) {
  dnswire::Message request;
  request.header.id = 7;
  dnswire::Message reply;
  SetReply(reply, request);
  EXPECT_EQ(reply.header.id, 7);
  EXPECT_TRUE(reply.question.empty());
}

}  // namespace
}  // namespace dnsserver
