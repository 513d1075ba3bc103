// The readiness loop of the exchange sockets: one readiness per watch, places that go stale
// within a batch, descriptors epoll refuses, and a context that ends while sockets are watched.
#include "ready_loop.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <vector>

#include "stubres/socket_fd.hpp"

namespace stubres {
namespace {

namespace asio = boost::asio;

// Records what it is told and does what the test asks on each readiness.
struct Recorder : ReadyLoop::Watcher {
  void OnReady(ReadyToken token) override {
    told.push_back(token);
    if (then) then(token);
  }
  std::vector<ReadyToken> told;
  std::function<void(ReadyToken)> then;
};

// A connected pair of datagram sockets: `watched` is the one the loop watches.
struct Pair {
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    watched = SocketFd(fds[0]);
    peer = SocketFd(fds[1]);
  }
  void Send() const { EXPECT_EQ(::send(peer.get(), "x", 1, 0), 1); }
  void Read() const {
    char byte;
    EXPECT_EQ(::recv(watched.get(), &byte, 1, 0), 1);
  }
  SocketFd watched, peer;
};

class ReadyLoopTest : public ::testing::Test {
 protected:
  ReadyLoopTest() : loop_(ReadyLoop::For(io_.get_executor())) {}

  ReadyToken Watch(const Pair& pair, const std::shared_ptr<Recorder>& recorder) {
    ReadyToken token;
    EXPECT_FALSE(loop_.Watch(pair.watched.get(), recorder, token));
    EXPECT_TRUE(token);
    return token;
  }

  void Run() {
    io_.run_for(std::chrono::milliseconds(50));
    io_.restart();
  }

  asio::io_context io_;
  ReadyLoop& loop_;
};

// A datagram that comes after the loop has started waiting is told once; the socket is told
// again only after it is re-armed, and then at once while a datagram still waits.
TEST_F(ReadyLoopTest, OneReadinessPerWatchUntilRearmed) {
  auto recorder = std::make_shared<Recorder>();
  Pair pair;
  ReadyToken token = Watch(pair, recorder);
  Run();
  EXPECT_TRUE(recorder->told.empty());
  pair.Send();
  pair.Send();
  Run();
  ASSERT_EQ(recorder->told, std::vector<ReadyToken>{token});
  pair.Read();
  Run();
  EXPECT_EQ(recorder->told.size(), 1u);
  EXPECT_FALSE(loop_.Rearm(pair.watched.get(), token, recorder));
  Run();
  EXPECT_EQ(recorder->told.size(), 2u);
  EXPECT_EQ(recorder->told.back(), token);
}

// The loop holds a watcher only while it waits for the watcher's readiness.
TEST_F(ReadyLoopTest, HoldsTheWatcherOnlyWhileWaiting) {
  auto recorder = std::make_shared<Recorder>();
  Pair told, released;
  Watch(told, recorder);
  ReadyToken token = Watch(released, recorder);
  EXPECT_EQ(recorder.use_count(), 3);
  told.Send();
  Run();
  EXPECT_EQ(recorder.use_count(), 2);
  loop_.Release(token);
  EXPECT_EQ(recorder.use_count(), 1);
}

// Epoll refuses a regular file: the error comes back, the watcher is not held and the place is
// free for the next socket.
TEST_F(ReadyLoopTest, DescriptorThatCannotBeWatched) {
  auto recorder = std::make_shared<Recorder>();
  SocketFd file(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file);
  Pair pair;
  Watch(pair, recorder);  // the set is open before the refusal
  ReadyToken refused;
  EXPECT_EQ(loop_.Watch(file.get(), recorder, refused).value(), EPERM);
  EXPECT_FALSE(refused);
  EXPECT_EQ(recorder.use_count(), 2);
  Pair next;
  ReadyToken token = Watch(next, recorder);
  next.Send();
  Run();
  EXPECT_EQ(recorder->told, std::vector<ReadyToken>{token});
}

// Sockets whose events are fetched in one batch: the first told ends the others' exchanges (as
// a deadline does) and a new socket takes one of their places. Neither ended socket is told,
// and the new one only for its own readiness.
TEST_F(ReadyLoopTest, PlaceGivenUpEarlierInTheBatchIsNotTold) {
  std::vector<Pair> pairs(3);
  auto recorder = std::make_shared<Recorder>();
  std::vector<ReadyToken> tokens;
  for (const Pair& pair : pairs) tokens.push_back(Watch(pair, recorder));
  Pair fresh;
  ReadyToken fresh_token;
  recorder->then = [&](ReadyToken told) {
    if (recorder->told.size() > 1) return;
    for (size_t i = 0; i < pairs.size(); ++i) {
      if (tokens[i] == told) continue;
      pairs[i].watched.reset();
      loop_.Release(tokens[i]);
    }
    EXPECT_FALSE(loop_.Watch(fresh.watched.get(), recorder, fresh_token));
  };
  for (const Pair& pair : pairs) pair.Send();
  Run();
  ASSERT_EQ(recorder->told.size(), 1u);
  EXPECT_TRUE(std::any_of(tokens.begin(), tokens.end(), [&](ReadyToken t) {
    return t.slot == fresh_token.slot;
  })) << "the new socket was to reuse a place given up";
  fresh.Send();
  Run();
  EXPECT_EQ(recorder->told, (std::vector<ReadyToken>{recorder->told[0], fresh_token}));
}

// More sockets ready at once than one batch holds, and than one wake-up reads: each is told.
TEST_F(ReadyLoopTest, EverySocketOfALargeBurstIsTold) {
  std::vector<Pair> pairs(600);
  auto recorder = std::make_shared<Recorder>();
  for (const Pair& pair : pairs) Watch(pair, recorder);
  for (const Pair& pair : pairs) pair.Send();
  Run();
  EXPECT_EQ(recorder->told.size(), pairs.size());
}

// A context that ends while sockets are watched drops their watchers without telling them, and
// a place given up afterwards (by an exchange going with the context) is a no-op.
TEST(ReadyLoop, ContextEndsWithSocketsWatched) {
  auto recorder = std::make_shared<Recorder>();
  Pair ready, silent;
  ReadyToken token;
  {
    asio::io_context io;
    ReadyLoop& loop = ReadyLoop::For(io.get_executor());
    ASSERT_FALSE(loop.Watch(ready.watched.get(), recorder, token));
    ASSERT_FALSE(loop.Watch(silent.watched.get(), recorder, token));
    ready.Send();
    recorder->then = [&](ReadyToken) { loop.Release(token); };
  }
  EXPECT_TRUE(recorder->told.empty());
  EXPECT_EQ(recorder.use_count(), 1);
}

}  // namespace
}  // namespace stubres
