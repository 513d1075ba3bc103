// The acceptance filter and the server's own rejection replies, through ProcessMessage.
#include <gtest/gtest.h>

#include <stdexcept>

#include "process.hpp"
#include "test_support.hpp"

namespace dnsserver {
namespace {

using testing::CapturingWriter;
using testing::Query;
using testing::RunTask;
using testing::Wire;
using testing::WithCount;

// What a message leads to: no reply and no handler call, one handler call, or a single reply with
// that code from the server itself.
enum class Outcome { kNothing, kHandler, kFormErr, kNotImp };

struct FilterCase {
  const char* name;
  std::vector<uint8_t> wire;
  Outcome outcome;
  bool question_kept = false;  // a FORMERR that carries the decoded question
};

dnswire::Message WithOpcode(uint8_t opcode) {
  dnswire::Message query = Query("example.com.");
  query.header.opcode = opcode;
  return query;
}

// Twelve zero bytes are a whole DNS header with ID 0, QR clear and opcode 0; only the question
// count is filled in, and no question follows it.
std::vector<uint8_t> Header(uint16_t qdcount) {
  return WithCount(std::vector<uint8_t>(12, 0), 0, qdcount);
}

// A query whose one answer record has lost its last bytes.
std::vector<uint8_t> CutAnswer() {
  dnswire::Message query = Query("example.com.");
  query.answer.push_back(
      testing::MakeRecord("example.com.", dnswire::kTypeA, dnswire::kClassIN, 60, {1, 2, 3, 4}));
  std::vector<uint8_t> wire = Wire(query);
  // The record's stated data length is still 4, so decoding runs out of bytes inside it, after the
  // question has been read.
  wire.resize(wire.size() - 2);
  return wire;
}

std::vector<uint8_t> BadLabel() {
  std::vector<uint8_t> wire = Header(1);
  // A label's length byte goes up to 63, and a compression pointer has both top bits set. 64 has
  // only the lower of the two, so it is neither.
  wire.insert(wire.end(), {64, 'a', 0, 0, 1, 0, 1});
  return wire;
}

// The cases pin these limits: exactly one question, at most one answer, one authority and two
// additional records, judged by the header's counts. The opcode comes first: a STATUS query with
// no question gets NOTIMP, where a plain one gets FORMERR. A header that counts a question but
// ends there still reaches the handler, whereas a bad label or a record cut in its middle is a
// FORMERR.
std::vector<FilterCase> FilterCases() {
  const std::vector<uint8_t> query = Wire(Query("example.com."));
  dnswire::Message response = Query("example.com.");
  response.header.qr = true;
  std::vector<uint8_t> short_message(query.begin(), query.begin() + 11);
  return {
      {"Accepted", query, Outcome::kHandler},
      {"ShorterThanHeader", short_message, Outcome::kNothing},
      {"Response", Wire(response), Outcome::kNothing},
      {"Notify", Wire(WithOpcode(dnswire::kOpcodeNotify)), Outcome::kHandler},
      {"Update", Wire(WithOpcode(dnswire::kOpcodeUpdate)), Outcome::kNotImp},
      {"StatusWithoutQuestion", WithCount(Wire(WithOpcode(2)), 0, 0), Outcome::kNotImp},
      {"NoQuestion", WithCount(query, 0, 0), Outcome::kFormErr},
      {"TwoQuestions", WithCount(query, 0, 2), Outcome::kFormErr},
      {"OneAnswerAccepted", WithCount(query, 1, 1), Outcome::kHandler},
      {"TwoAnswers", WithCount(query, 1, 2), Outcome::kFormErr},
      {"OneAuthorityAccepted", WithCount(query, 2, 1), Outcome::kHandler},
      {"TwoAuthorities", WithCount(query, 2, 2), Outcome::kFormErr},
      {"TwoAdditionalsAccepted", WithCount(query, 3, 2), Outcome::kHandler},
      {"ThreeAdditionals", WithCount(query, 3, 3), Outcome::kFormErr},
      {"HeaderOnlyAccepted", Header(1), Outcome::kHandler},
      {"BadLabel", BadLabel(), Outcome::kFormErr},
      {"CutRecordKeepsQuestion", CutAnswer(), Outcome::kFormErr, true},
  };
}

class FilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTest, Outcome) {
  const FilterCase& test = GetParam();
  CapturingWriter writer;
  int handled = 0;
  // Writes nothing itself, so any reply the writer captured came from the server.
  HandlerFunc handler = [&](ResponseWriter&,
                            const dnswire::Message&) -> boost::asio::awaitable<void> {
    ++handled;
    co_return;
  };
  RunTask(ProcessMessage(test.wire, writer, handler));

  EXPECT_EQ(handled, test.outcome == Outcome::kHandler ? 1 : 0);
  if (test.outcome == Outcome::kNothing || test.outcome == Outcome::kHandler) {
    EXPECT_TRUE(writer.replies.empty());
    return;
  }
  ASSERT_EQ(writer.replies.size(), 1u);
  const dnswire::Message& reply = writer.replies[0];
  dnswire::WireHeader query;
  // Needs only the header, which is intact even in the cases whose body cannot be decoded.
  ASSERT_TRUE(dnswire::DecodeHeader(test.wire, query));
  EXPECT_EQ(reply.header.id, query.header.id);
  EXPECT_TRUE(reply.header.qr);
  if (test.outcome == Outcome::kFormErr) {
    EXPECT_EQ(reply.header.rcode, dnswire::kRcodeFormErr);
    EXPECT_EQ(reply.header.opcode, dnswire::kOpcodeQuery);
  } else {
    EXPECT_EQ(reply.header.rcode, dnswire::kRcodeNotImp);
    EXPECT_EQ(reply.header.opcode, query.header.opcode);
  }
  // Only the cut record gets past its question before failing; rejections for the counts, the
  // opcode or the question itself carry none.
  if (test.question_kept) {
    ASSERT_EQ(reply.question.size(), 1u);
    EXPECT_EQ(reply.question[0].name, "example.com.");
    EXPECT_EQ(reply.question[0].type, dnswire::kTypeA);
  } else {
    EXPECT_TRUE(reply.question.empty());
  }
  EXPECT_TRUE(reply.answer.empty() && reply.authority.empty() && reply.additional.empty());
}

INSTANTIATE_TEST_SUITE_P(Messages, FilterTest, ::testing::ValuesIn(FilterCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Every header bit but QR, AA, Z, OPCODE and RCODE is the query's own in a rejection.
TEST(RejectionHeader, KeepsTheQueryBits) {
  struct Case {
    uint8_t opcode;
    uint16_t qdcount;
    uint8_t rcode;
    uint8_t reply_opcode;
  };
  // NOTIFY is an accepted opcode, so two questions are what gets it refused, and its opcode 4
  // comes back as 0. STATUS is refused for its opcode, 2, which comes back unchanged.
  for (const Case& c : {Case{dnswire::kOpcodeNotify, 2, dnswire::kRcodeFormErr, 0},
                        Case{dnswire::kOpcodeStatus, 1, dnswire::kRcodeNotImp, 2}}) {
    // Both values are tried, since a reply that held a bit constant would pass one of the rounds.
    for (bool bits : {false, true}) {
      SCOPED_TRACE("opcode " + std::to_string(c.opcode) + (bits ? " bits set" : " bits clear"));
      dnswire::Message query = WithOpcode(c.opcode);
      // AA and Z, the fourth and eighth values, are set in both rounds, so finding them clear
      // shows that the server did not copy them.
      query.header = {0xBEEF, false, c.opcode, true, bits, bits, bits, true, bits, bits, 0};
      CapturingWriter writer;
      // Both messages are refused before a handler is needed, so none is given.
      RunTask(ProcessMessage(WithCount(Wire(query), 0, c.qdcount), writer, nullptr));
      ASSERT_EQ(writer.replies.size(), 1u);
      const dnswire::Header& h = writer.replies[0].header;
      EXPECT_EQ(h.id, 0xBEEF);
      EXPECT_TRUE(h.qr);
      EXPECT_EQ(h.opcode, c.reply_opcode);
      EXPECT_FALSE(h.aa);
      EXPECT_FALSE(h.z);
      EXPECT_EQ(h.tc, bits);
      EXPECT_EQ(h.rd, bits);
      EXPECT_EQ(h.ra, bits);
      EXPECT_EQ(h.ad, bits);
      EXPECT_EQ(h.cd, bits);
      EXPECT_EQ(h.rcode, c.rcode);
    }
  }
}

// The exception is thrown inside the coroutine, so it surfaces when the task is awaited.
// ProcessMessage must contain it and send nothing, and the next query through the same writer and
// handler must still be answered.
TEST(Containment, AThrowingHandlerDropsOnlyItsQuery) {
  CapturingWriter writer;
  HandlerFunc handler = [](ResponseWriter& w,
                           const dnswire::Message& request) -> boost::asio::awaitable<void> {
    if (request.question[0].name == "boom.") throw std::runtime_error("handler failure");
    dnswire::Message reply;
    reply.header.id = request.header.id;
    co_await w.WriteMsg(reply);
  };
  EXPECT_NO_THROW(RunTask(ProcessMessage(Wire(Query("boom.")), writer, handler)));
  EXPECT_TRUE(writer.replies.empty());
  RunTask(ProcessMessage(Wire(Query("fine.")), writer, handler));
  EXPECT_EQ(writer.replies.size(), 1u);
}

// A handler that is a plain function choosing a task can throw before it gives one.
TEST(Containment, AHandlerThatThrowsBeforeGivingItsTaskDropsOnlyItsQuery) {
  CapturingWriter writer;
  auto reply = [](ResponseWriter& w,
                  const dnswire::Message& request) -> boost::asio::awaitable<void> {
    dnswire::Message reply;
    reply.header.id = request.header.id;
    co_await w.WriteMsg(reply);
  };
  // Not a coroutine: the throw happens during the call itself, before there is a task to await, so
  // catching exceptions only around the await would let it through.
  HandlerFunc handler = [reply](ResponseWriter& w, const dnswire::Message& request) {
    if (request.question[0].name == "boom.") throw std::runtime_error("handler failure");
    return reply(w, request);
  };
  EXPECT_NO_THROW(RunTask(ProcessMessage(Wire(Query("boom.")), writer, handler)));
  EXPECT_TRUE(writer.replies.empty());
  RunTask(ProcessMessage(Wire(Query("fine.")), writer, handler));
  EXPECT_EQ(writer.replies.size(), 1u);
}

}  // namespace
}  // namespace dnsserver
