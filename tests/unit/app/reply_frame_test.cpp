// The answer the frame builds from a request and its record type, and the line it sends it with.
#include "dns/reply_frame.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

#include "dnswire/spares.hpp"
#include "helper/helper.hpp"

namespace dns {
namespace {

dnswire::Message Request(uint8_t opcode, bool bits) {
  dnswire::Message request;
  request.header = {0x4321, false, opcode, bits, bits, bits, bits, bits, bits, bits, 3};
  request.question.push_back({"a.b.c.", dnswire::kTypeMX, 3});
  request.question.push_back({"second.", dnswire::kTypeA, dnswire::kClassIN});
  dnswire::Record opt;
  opt.name = ".";
  opt.type = dnswire::kTypeOPT;
  request.additional.push_back(opt);
  return request;
}

struct HeaderCase {
  const char* name;
  uint8_t opcode;
  bool bits;  // every flag bit of the request set
  bool rd_cd;
};

class NewAnswerTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(NewAnswerTest, GivesTheAuthoritativeHeaderOneQuestionAndOneAnswer) {
  const HeaderCase c = GetParam();
  const dnswire::Message request = Request(c.opcode, c.bits);
  dnswire::SingleAnswer answer = NewAnswer(request, dnswire::kTypeA);
  const std::vector<uint8_t> address{192, 0, 2, 1};
  answer.rdata = address;
  dnswire::RecycledMessage reply;
  dnswire::AssignMessage(answer, reply);

  const dnswire::Header want{0x4321, true,  c.opcode, true,    false, c.rd_cd,
                             false,  false, false,    c.rd_cd, 0};
  EXPECT_EQ(reply.header, want);
  ASSERT_EQ(reply.question.size(), 1u);
  EXPECT_EQ(reply.question[0].name, "a.b.c.");
  EXPECT_EQ(reply.question[0].type, dnswire::kTypeMX);
  EXPECT_EQ(reply.question[0].qclass, 3);
  ASSERT_EQ(reply.answer.size(), 1u);
  EXPECT_EQ(reply.answer[0].name, "a.b.c.");
  EXPECT_EQ(reply.answer[0].type, dnswire::kTypeA);
  EXPECT_EQ(reply.answer[0].rclass, dnswire::kClassIN);
  EXPECT_EQ(reply.answer[0].ttl, kAnswerTTL);
  EXPECT_EQ(reply.answer[0].rdata, (std::vector<uint8_t>{192, 0, 2, 1}));
  EXPECT_TRUE(reply.authority.empty() && reply.additional.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, NewAnswerTest,
    testing::Values(HeaderCase{"QueryWithEveryBit", dnswire::kOpcodeQuery, true, true},
                    HeaderCase{"QueryWithoutBits", dnswire::kOpcodeQuery, false, false},
                    HeaderCase{"NotifyWithEveryBit", dnswire::kOpcodeNotify, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The owner is the absolute form of the trimmed question name (an escaped final dot gets one
// added), and the answer writes the question's own name for it: the bytes must be the same as
// a reply whose owner was built from that form. Names as the decoder gives them (each ends in an
// unescaped dot), and names without that dot, which both ways refuse to encode.
TEST(NewAnswerTest, OwnerBytesAreThoseOfTheAbsoluteFormOfTheTrimmedName) {
  struct Case {
    const char* question;
    bool encodable;
  } cases[] = {{".", true},      {"a.b.c.", true},       {"Mixed.Case.", true}, {"a\\..", true},
               {"a\\\\.", true}, {"\\046.\\000.", true}, {"a.b.c", false},      {"a..", false}};
  for (const Case& c : cases) {
    dnswire::Message request = Request(0, true);
    request.question.front().name = c.question;
    const dnswire::SingleAnswer answer = NewAnswer(request, dnswire::kTypeNS);
    dnswire::Message general;
    general.header = answer.header;
    general.question = {request.question.front()};
    dnswire::Record record;
    record.name = dnswire::Absolute(helper::FtoD(c.question));
    record.type = dnswire::kTypeNS;
    record.rclass = dnswire::kClassIN;
    record.ttl = kAnswerTTL;
    record.rdata_name = "ns1.yamldns.local.";
    general.answer = {record};
    std::vector<uint8_t> want, got;
    const bool encoded = dnswire::Encode(general, want);
    EXPECT_EQ(encoded, c.encodable) << c.question;
    dnswire::SingleAnswer with_target = answer;
    with_target.rdata_name = "ns1.yamldns.local.";
    EXPECT_EQ(dnswire::EncodeSingleAnswer(with_target, got), encoded) << c.question;
    EXPECT_EQ(got, want) << c.question;
  }
}

// A form without the record: the header says its RCODE and AA, the question stays, the
// answer section is empty on the wire.
TEST(NewAnswerTest, FormSetsRcodeAndAuthorityAndLeavesTheRecordOut) {
  for (const AnswerForm form : {AnswerForm{dnswire::kRcodeSuccess, true, false},
                                AnswerForm{dnswire::kRcodeNameError, true, false},
                                AnswerForm{dnswire::kRcodeServFail, false, false}}) {
    const dnswire::Message request = Request(0, true);
    const dnswire::SingleAnswer answer = NewAnswer(request, dnswire::kTypeA, form);
    std::vector<uint8_t> wire;
    ASSERT_TRUE(dnswire::EncodeSingleAnswer(answer, wire));
    dnswire::Message reply;
    ASSERT_EQ(dnswire::Decode(wire, reply), dnswire::DecodeError::kNone);
    EXPECT_EQ(reply.header.rcode, form.rcode);
    EXPECT_EQ(reply.header.aa, form.authoritative);
    EXPECT_TRUE(reply.header.qr && reply.header.rd && reply.header.cd);
    ASSERT_EQ(reply.question.size(), 1u);
    EXPECT_EQ(reply.question[0].name, "a.b.c.");
    EXPECT_EQ(reply.question[0].type, dnswire::kTypeMX);
    EXPECT_TRUE(reply.answer.empty() && reply.authority.empty() && reply.additional.empty());
  }
}

class LineThenReply : public dnsserver::ResponseWriter {
 public:
  boost::asio::awaitable<boost::system::error_code> WriteMsg(const dnswire::Message&) override {
    events.push_back("reply");
    co_return make_error_code(boost::system::errc::bad_message);
  }
  void WriteLine(std::string_view line) override { events.emplace_back(line); }
  std::vector<std::string> events;
};

TEST(SendWithLineTest, WritesTheLineBeforeTheReplyAndPassesOnTheSendsResult) {
  LineThenReply writer;
  dnswire::Message request = Request(0, false);
  request.question.front().name = ".";
  const dnswire::SingleAnswer reply = NewAnswer(request, dnswire::kTypeA);
  boost::system::error_code sent;
  boost::asio::io_context io;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        sent = co_await SendWithLine(writer, reply, std::chrono::steady_clock::now(), "",
                                     AnswerSource::kTable);
      },
      [](std::exception_ptr failure) { EXPECT_FALSE(failure); });
  io.run();
  ASSERT_EQ(writer.events.size(), 2u);
  // A root query: the name is empty, so the line ends with "=>" and two spaces.
  EXPECT_TRUE(writer.events[0].ends_with("  =>  \n")) << writer.events[0];
  EXPECT_NE(writer.events[0].find_first_of("0123456789"), std::string::npos);
  EXPECT_EQ(writer.events[1], "reply");
  EXPECT_TRUE(sent);
}

}  // namespace
}  // namespace dns
