/*
 * Checks how a mux picks a handler from the name and type of a request's question, and how it
 * refuses when none fits. The fixture's handlers append a tag to called_ and write no reply, so
 * Dispatch can turn one request into the tag of the handler that ran. After a refusal Dispatch
 * gives an empty string and leaves the mux's own reply in writer_ for the test to inspect. The
 * table covers name matching, and the single tests cover replacement, running handlers and
 * refusals.
 */
#include "dnsserver/serve_mux.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "test_support.hpp"

namespace dnsserver {
namespace {

using testing::CapturingWriter;
using testing::Query;
using testing::RunTask;

// A mux whose handlers note the pattern they were registered under.
class MuxTest : public ::testing::Test {
 protected:
  void Register(std::initializer_list<std::string> patterns) {
    for (const std::string& pattern : patterns) mux_.Handle(pattern, Tagged(pattern));
  }
  // The tag is copied into the closure, but called_ is reached through this, so the handler must
  // not run once the fixture is gone. A tag may differ from the pattern, which lets a test tell
  // two handlers of one name apart.
  HandlerFunc Tagged(std::string tag) {
    return [this, tag](ResponseWriter&, const dnswire::Message&) -> boost::asio::awaitable<void> {
      called_.push_back(tag);
      co_return;
    };
  }
  // The pattern whose handler answered, or "" when the mux refused.
  std::string Dispatch(const dnswire::Message& request) {
    // Both records are reset so that a test can dispatch several times and see just the last
    // outcome.
    called_.clear();
    writer_ = {};
    RunTask(mux_.ServeDNS(writer_, request));
    if (called_.empty()) return "";
    EXPECT_EQ(called_.size(), 1u);
    // The tagged handlers write nothing, so a reply here would mean that the mux refused a request
    // it also handed over.
    EXPECT_TRUE(writer_.replies.empty());
    return called_.front();
  }

  ServeMux mux_;
  CapturingWriter writer_;
  std::vector<std::string> called_;
};

// chosen is the pattern exactly as registered, before any folding, or empty when a refusal is
// expected.
struct DispatchCase {
  const char* name;
  std::vector<std::string> patterns;
  std::string qname;
  uint16_t qtype;
  std::string chosen;
};

class DispatchTest : public MuxTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchTest, ChoosesHandler) {
  const DispatchCase& test = GetParam();
  // Register takes an initializer_list, which a vector cannot be turned into, hence the loop.
  for (const std::string& pattern : test.patterns) mux_.Handle(pattern, Tagged(pattern));
  EXPECT_EQ(Dispatch(Query(test.qname, test.qtype)), test.chosen);
}

constexpr uint16_t kA = dnswire::kTypeA;
constexpr uint16_t kDS = dnswire::kTypeDS;

INSTANTIATE_TEST_SUITE_P(
    Names, DispatchTest,
    ::testing::ValuesIn(std::vector<DispatchCase>{
        {"WholeName", {"www.example.com."}, "www.example.com.", kA, "www.example.com."},
        {"Suffix", {"example.com."}, "www.example.com.", kA, "example.com."},
        {"LongestFirst", {"com.", "example.com."}, "a.example.com.", kA, "example.com."},
        {"CaseAndFinalDotFolded", {"Example.COM"}, "WWW.example.com.", kA, "Example.COM"},
        {"OnlyWholeLabels", {"ample.com."}, "example.com.", kA, ""},
        {"EscapedDotJoinsLabels", {"b.c."}, "a\\.b.c.", kA, ""},
        {"EscapedDotSuffix", {"c."}, "a\\.b.c.", kA, "c."},
        {"EscapedBackslashThenDot", {"b.c."}, "a\\\\.b.c.", kA, "b.c."},
        {"RootFallback", {"."}, "any.name.", kA, "."},
        {"SuffixBeforeRoot", {".", "name."}, "any.name.", kA, "name."},
        {"RootQuery", {"."}, ".", kA, "."},
        {"NoMatch", {"example.com."}, "other.org.", kA, ""},
        {"DsNearestRoot", {"www.example.com.", "com."}, "www.example.com.", kDS, "com."},
        {"DsRootWins", {"www.example.com.", "."}, "www.example.com.", kDS, "."},
        {"DsWholeName", {"example.com."}, "example.com.", kDS, "example.com."},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// The two spellings differ in case and final dot but fold to one key, so the second takes the
// first one's place.
TEST_F(MuxTest, ReRegistrationReplaces) {
  mux_.Handle("example.com.", Tagged("first"));
  mux_.Handle("EXAMPLE.com", Tagged("second"));
  EXPECT_EQ(Dispatch(Query("example.com.")), "second");
}

// A query still inside a handler when that handler is replaced finishes in it: the replaced
// handler, with what it holds, stays alive.
TEST_F(MuxTest, HandlerReplacedWhileItRunsFinishes) {
  boost::asio::io_context io;
  const std::string tag(64, 'a');  // longer than a string holds without the heap
  // A lambda coroutine reaches its captures through the closure object, not through copies in its
  // frame. After the suspension both this and tag are read from there, so the closure has to
  // outlive its removal from the mux.
  mux_.Handle(
      ".", [this, tag](ResponseWriter&, const dnswire::Message&) -> boost::asio::awaitable<void> {
        co_await boost::asio::post(boost::asio::use_awaitable);
        called_.push_back(tag);
      });
  const dnswire::Message request = Query("example.com.");  // outlives the task that reads it
  boost::asio::co_spawn(io, mux_.ServeDNS(writer_, request), boost::asio::detached);
  io.run_one();  // into the handler, up to its suspension
  // Proves that the handler is still suspended when the replacement below is made.
  ASSERT_TRUE(called_.empty());
  mux_.Handle(".", Tagged("second"));
  io.run();
  ASSERT_EQ(called_.size(), 1u);
  EXPECT_EQ(called_[0], tag);
  EXPECT_EQ(Dispatch(Query("example.com.")), "second");
}

// An empty pattern must not act as the root pattern, which would have caught this query.
TEST_F(MuxTest, EmptyPatternIgnored) {
  mux_.Handle("", Tagged("empty"));
  EXPECT_EQ(Dispatch(Query("example.com.")), "");
}

TEST_F(MuxTest, RefusedWithoutHandlerCarriesTheQuestion) {
  Register({"example.com."});
  // CD is carried into the refusal while AD and the OPT record are not. The mixed-case name must
  // come back as sent, although matching ignores case.
  dnswire::Message request = Query("Other.ORG.", dnswire::kTypeMX);
  request.header.cd = true;
  request.header.ad = true;
  request.additional.push_back(testing::MakeRecord(".", dnswire::kTypeOPT, 4096, 0, {}));
  EXPECT_EQ(Dispatch(request), "");
  ASSERT_EQ(writer_.replies.size(), 1u);
  const dnswire::Message& reply = writer_.replies[0];
  EXPECT_EQ(reply.header.id, request.header.id);
  EXPECT_TRUE(reply.header.qr);
  EXPECT_TRUE(reply.header.rd);
  EXPECT_TRUE(reply.header.cd);
  EXPECT_FALSE(reply.header.ad);
  EXPECT_EQ(reply.header.rcode, dnswire::kRcodeRefused);
  ASSERT_EQ(reply.question.size(), 1u);
  EXPECT_EQ(reply.question[0].name, "Other.ORG.");
  EXPECT_EQ(reply.question[0].type, dnswire::kTypeMX);
  EXPECT_TRUE(reply.answer.empty() && reply.authority.empty() && reply.additional.empty());
}

// A handler may read question.front(): one question exactly, or no handler is called.
TEST_F(MuxTest, OnlyARequestWithOneQuestionReachesAHandler) {
  // The root pattern matches any name, so the later refusal can be due to nothing but the number
  // of questions.
  Register({"."});
  dnswire::Message request = Query("example.com.");
  EXPECT_EQ(Dispatch(request), ".");
  request.question.push_back(request.question.front());
  EXPECT_EQ(Dispatch(request), "");
  ASSERT_EQ(writer_.replies.size(), 1u);
  EXPECT_EQ(writer_.replies[0].header.rcode, dnswire::kRcodeRefused);
}

TEST_F(MuxTest, RefusedWithoutQuestion) {
  Register({"."});
  for (uint8_t opcode : {dnswire::kOpcodeQuery, dnswire::kOpcodeNotify}) {
    dnswire::Message request;
    // With each flag but QR set in the request, the reply shows which ones are carried over: RD
    // and CD for QUERY, none for NOTIFY.
    request.header = {0x0102, false, opcode, true, true, true, true, true, true, true, 0};
    EXPECT_EQ(Dispatch(request), "");
    ASSERT_EQ(writer_.replies.size(), 1u);
    const dnswire::Header& h = writer_.replies[0].header;
    const bool query = opcode == dnswire::kOpcodeQuery;
    EXPECT_EQ(h.id, 0x0102);
    EXPECT_TRUE(h.qr);
    EXPECT_EQ(h.opcode, opcode);
    EXPECT_EQ(h.rd, query);
    EXPECT_EQ(h.cd, query);
    EXPECT_FALSE(h.aa || h.tc || h.ra || h.z || h.ad);
    EXPECT_EQ(h.rcode, dnswire::kRcodeRefused);
    EXPECT_TRUE(writer_.replies[0].question.empty());
  }
}

}  // namespace
}  // namespace dnsserver
