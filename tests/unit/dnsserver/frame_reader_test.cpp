#include "frame_reader.hpp"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "tcp_read_limit.hpp"
#include "test_support.hpp"

namespace dnsserver {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Bytes = std::vector<uint8_t>;

Bytes Frame(size_t length, uint8_t fill) {
  Bytes frame{static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  frame.insert(frame.end(), length, fill);
  return frame;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct ReadCase {
  std::string name;
  std::vector<Bytes> writes;  // written one by one, the reader running in between
  std::vector<Bytes> expected;
};

class FrameReaderTest : public ::testing::TestWithParam<ReadCase> {};

// Both ends of a loopback TCP connection.
struct SocketPair {
  tcp::socket client;
  tcp::socket server;
};

asio::awaitable<SocketPair> ConnectedPair() {
  auto executor = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(executor, {asio::ip::address_v4::loopback(), 0});
  tcp::socket client(executor);
  client.connect(acceptor.local_endpoint());
  tcp::socket server = co_await acceptor.async_accept(asio::use_awaitable);
  co_return SocketPair{std::move(client), std::move(server)};
}

// Writes the chunks from one socket of a loopback pair and reads frames from the other until
// the stream ends.
std::vector<Bytes> ReadAll(const std::vector<Bytes>& writes) {
  std::vector<Bytes> messages;
  testing::RunTask([&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    // Named references, not a structured binding: clang 14 cannot capture one in a lambda.
    SocketPair sockets = co_await ConnectedPair();
    tcp::socket& client = sockets.client;
    tcp::socket& server = sockets.server;
    asio::co_spawn(
        executor,
        [&]() -> asio::awaitable<void> {
          for (const Bytes& chunk : writes) {
            co_await asio::async_write(client, asio::buffer(chunk), asio::use_awaitable);
            co_await asio::post(executor, asio::use_awaitable);
          }
          client.shutdown(tcp::socket::shutdown_send);
        },
        asio::detached);
    FrameReader reader(server);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (auto message = co_await reader.Next(deadline)) {
      messages.emplace_back(message->begin(), message->end());
    }
  }());
  return messages;
}

TEST_P(FrameReaderTest, GivesEachWholeMessageInOrder) {
  EXPECT_EQ(ReadAll(GetParam().writes), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FrameReaderTest,
    ::testing::Values(
        ReadCase{"BackToBackInOneWrite",
                 {Join({Frame(12, 1), Frame(30, 2), Frame(12, 3)})},
                 {Bytes(12, 1), Bytes(30, 2), Bytes(12, 3)}},
        ReadCase{"SplitInsideLengthAndBody",
                 {{0}, {20, 7, 7}, Bytes(18, 7)},
                 {Bytes(20, 7)}},
        ReadCase{"EmptyMessageThenAnother", {Join({Frame(0, 0), Frame(12, 5)})}, {{}, Bytes(12, 5)}},
        ReadCase{"LargerThanTheFirstBuffer",
                 {Join({Frame(12, 1), Frame(10000, 9), Frame(65535, 4), Frame(12, 2)})},
                 {Bytes(12, 1), Bytes(10000, 9), Bytes(65535, 4), Bytes(12, 2)}},
        ReadCase{"FrameEndingAtTheBufferEdge",
                 {Join({Frame(4094, 1), Frame(100, 2)})},
                 {Bytes(4094, 1), Bytes(100, 2)}},
        ReadCase{"LengthAcrossTheBufferEdge",
                 {Join({Frame(4093, 1), Frame(100, 2)})},
                 {Bytes(4093, 1), Bytes(100, 2)}},
        ReadCase{"CutShortByTheEndOfStream", {Join({Frame(12, 1), {0, 40, 1, 1}})}, {Bytes(12, 1)}}),
    [](const auto& info) { return info.param.name; });

TEST(FrameReader, DeadlineEndsAPartialMessageAndUnreadBytesAreKnown) {
  testing::RunTask([]() -> asio::awaitable<void> {
    auto [client, server] = co_await ConnectedPair();
    const Bytes sent = Join({Frame(12, 1), Frame(12, 2), {0, 50, 3}});
    asio::write(client, asio::buffer(sent));
    FrameReader reader(server);
    const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    EXPECT_TRUE(co_await reader.Next(later));
    EXPECT_TRUE(reader.HasUnread());  // the second frame was read along with the first
    EXPECT_TRUE(co_await reader.Next(later));
    // A deadline already passed: the rest of the third frame is not waited for.
    EXPECT_FALSE(co_await reader.Next(std::chrono::steady_clock::now()));
  }());
}

// One timer serves all of a connection's waits: set for the first wait's deadline, it goes off
// while a second wait with a later deadline is in progress, which must go on until its own.
TEST(FrameReader, EachWaitEndsAtItsOwnDeadline) {
  using std::chrono::milliseconds;
  testing::RunTask([]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    // Named references, not a structured binding: clang 14 cannot capture one in a lambda.
    SocketPair sockets = co_await ConnectedPair();
    tcp::socket& client = sockets.client;
    tcp::socket& server = sockets.server;
    const auto start = std::chrono::steady_clock::now();
    asio::steady_timer pause(executor), guard(executor);
    asio::co_spawn(
        executor,
        [&]() -> asio::awaitable<void> {
          pause.expires_at(start + milliseconds(50));
          co_await pause.async_wait(asio::use_awaitable);
          co_await asio::async_write(client, asio::buffer(Frame(12, 1)), asio::use_awaitable);
        },
        asio::detached);
    // Should the second wait never end, the test still does, and says so.
    bool guard_fired = false;
    guard.expires_at(start + milliseconds(30000));
    guard.async_wait([&](boost::system::error_code ec) {
      if (ec) return;
      guard_fired = true;
      server.cancel();
    });
    FrameReader reader(server);
    EXPECT_TRUE(co_await reader.Next(start + milliseconds(500)));
    EXPECT_FALSE(co_await reader.Next(start + milliseconds(1000)));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, milliseconds(1000));
    EXPECT_FALSE(guard_fired) << "the second wait outlived its deadline";
    guard.cancel();
  }());
}

// The connection's deadlines: 2 s for the first message, 8 s for each later one, to the last of
// the 128 a connection is served (the system tests see both, with room for a busy machine).
TEST(TcpReadLimit, FirstMessageThenEachLaterOne) {
  using std::chrono::seconds;
  const std::pair<int, seconds> cases[] = {{0, seconds(2)}, {1, seconds(8)}, {127, seconds(8)}};
  for (const auto& [served, limit] : cases) EXPECT_EQ(ReadLimit(served), limit) << served;
}

}  // namespace
}  // namespace dnsserver
