// The table path of an A answer, from the received bytes to the encoded reply and its console
// line, allocates nothing once the thread has answered a few queries. This executable replaces
// the global operator new to count allocations, so it holds this test alone.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "dns/dns.hpp"
#include "process.hpp"

namespace {

bool counting = false;  // the test runs on one thread
size_t allocations = 0;

}  // namespace

// Kept out of line: inlined into a delete-expression, free() would meet a pointer that the
// compiler believes came from the built-in operator new (-Wmismatched-new-delete).
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (counting) ++allocations;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

// Keeps the last reply's wire form and console line in buffers of its own, as the servers do.
class KeepingWriter : public dnsserver::ResponseWriter {
 public:
  boost::asio::awaitable<boost::system::error_code> WriteMsg(
      const dnswire::Message& reply) override {
    EXPECT_TRUE(dnswire::Encode(reply, wire));
    last.clear();
    if (!reply.answer.empty())
      last.assign(reply.answer.front().rdata.begin(), reply.answer.front().rdata.end());
    ++replies;
    co_return boost::system::error_code();
  }
  // As the servers do: straight into the kept buffer.
  boost::asio::awaitable<boost::system::error_code> WriteAnswer(
      const dnswire::SingleAnswer& answer) override {
    EXPECT_TRUE(dnswire::EncodeSingleAnswer(answer, wire));
    last.assign(answer.rdata.begin(), answer.rdata.end());
    ++replies;
    co_return boost::system::error_code();
  }
  void WriteLine(std::string_view line) override { console.assign(line); }

  std::vector<uint8_t> wire, last;
  std::string console;
  int replies = 0;
};

std::vector<uint8_t> QueryWire(std::string name, uint16_t id, uint16_t type = dnswire::kTypeA) {
  dnswire::Message query;
  query.header.id = id;
  query.header.rd = true;
  query.question.push_back({std::move(name), type, dnswire::kClassIN});
  std::vector<uint8_t> wire;
  EXPECT_TRUE(dnswire::Encode(query, wire));
  return wire;
}

// Exact and wildcard names, also with capitals that the table folds as it reads them, and a
// question of another type, which gets a reply without records.
TEST(TablePath, ExactAndWildcardAnswersAllocateNothing) {
  dns::DNS dns;
  dns::Answers answers;
  answers.Records.TypeA.emplace("h0001.bench.test", "10.1.0.1");
  answers.Records.TypeA.emplace("*.wild.test", "10.2.0.1");
  dns.Live.store(&answers);
  const dnsserver::HandlerFunc handler = [&dns](dnsserver::ResponseWriter& w,
                                                const dnswire::Message& request) {
    if (request.question.front().type != dnswire::kTypeA) return dns.HandleOtherType(w, request);
    return dns.HandleTypeA(w, request);
  };
  const std::vector<uint8_t> exact = QueryWire("h0001.bench.test.", 1);
  const std::vector<uint8_t> wildcard = QueryWire("w000001.wild.test.", 2);
  const std::vector<uint8_t> capitals = QueryWire("H0001.Bench.TEST.", 3);
  const std::vector<uint8_t> wildcard_capitals = QueryWire("W000001.WILD.Test.", 4);
  const std::vector<uint8_t> other_type = QueryWire("h0001.bench.test.", 5, dnswire::kTypeAAAA);
  const std::vector<uint8_t> exact_address{10, 1, 0, 1}, wildcard_address{10, 2, 0, 1};
  KeepingWriter writer;
  boost::asio::io_context io;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        for (int round = 0; round < 50; ++round) {
          counting = round >= 10;  // the first rounds fill the thread's spares and caches
          co_await dnsserver::ProcessMessage(exact, writer, handler);
          EXPECT_EQ(writer.last, exact_address);
          co_await dnsserver::ProcessMessage(wildcard, writer, handler);
          EXPECT_EQ(writer.last, wildcard_address);
          co_await dnsserver::ProcessMessage(other_type, writer, handler);
          EXPECT_TRUE(writer.last.empty());
          co_await dnsserver::ProcessMessage(capitals, writer, handler);
          EXPECT_EQ(writer.last, exact_address);
          co_await dnsserver::ProcessMessage(wildcard_capitals, writer, handler);
          EXPECT_EQ(writer.last, wildcard_address);
        }
        counting = false;
      },
      [](std::exception_ptr failure) { EXPECT_FALSE(failure); });
  io.run();
  EXPECT_EQ(writer.replies, 250);
  // The reply and the line keep the query's letters.
  EXPECT_TRUE(writer.console.ends_with(" =>  W000001.WILD.Test\n")) << writer.console;
  const std::string sent(writer.wire.begin(), writer.wire.end());
  EXPECT_EQ(sent.find("\x07W000001\x04WILD\x04Test"), dnswire::kHeaderSize) << sent;
  EXPECT_EQ(allocations, 0u);
}

}  // namespace
