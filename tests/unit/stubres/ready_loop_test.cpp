// The readiness loop of the exchange sockets: one readiness per watch, places that go stale
// within a batch, descriptors epoll refuses, and a context that ends while sockets are watched.
#include "ready_loop.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "stubres/socket_fd.hpp"

namespace stubres {
namespace {

namespace asio = boost::asio;

using TimePoint = DeadlineHeap::TimePoint;
constexpr TimePoint kNever = TimePoint::max();

// Records what it is told and does what the test asks on each readiness.
struct Recorder final : ReadyLoop::Watcher {
  void OnReady(ReadyToken token) override {
    told.push_back(token);
    if (then) then(token);
  }
  void OnDeadline(ReadyToken token) override { due.push_back(token); }
  std::vector<ReadyToken> told, due;
  std::function<void(ReadyToken)> then;
};

// Says, on whichever thread ran the loop's timer, that its deadline has passed.
struct DeadlineWitness final : ReadyLoop::Watcher {
  void OnReady(ReadyToken) override {}
  void OnDeadline(ReadyToken) override { passed = true; }
  std::atomic<bool> passed = false;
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

  ReadyToken Watch(const Pair& pair, const std::shared_ptr<Recorder>& recorder,
                   TimePoint deadline = kNever) {
    ReadyToken token;
    EXPECT_FALSE(loop_.Watch(pair.watched.get(), recorder, deadline, token));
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
  EXPECT_EQ(loop_.Watch(file.get(), recorder, kNever, refused).value(), EPERM);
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
    EXPECT_FALSE(loop_.Watch(fresh.watched.get(), recorder, kNever, fresh_token));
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

// Deadlines in any order: each watcher is told once when its deadline passes; a socket given up
// first is not told, nor the socket that takes its place; a datagram after the deadline is not
// told either.
TEST_F(ReadyLoopTest, DeadlinesAreToldOnceInTheirOrder) {
  auto recorder = std::make_shared<Recorder>();
  std::vector<Pair> pairs(4);
  const TimePoint now = std::chrono::steady_clock::now();
  const int after_ms[] = {30, 10, 20, 15};
  std::vector<ReadyToken> tokens;
  for (size_t i = 0; i < pairs.size(); ++i)
    tokens.push_back(Watch(pairs[i], recorder, now + std::chrono::milliseconds(after_ms[i])));
  loop_.Release(tokens[3]);
  Pair later;  // takes the place given up, with no deadline
  ReadyToken later_token = Watch(later, recorder);
  ASSERT_EQ(later_token.slot, tokens[3].slot);
  Run();
  EXPECT_EQ(recorder->due, (std::vector<ReadyToken>{tokens[1], tokens[2], tokens[0]}));
  for (const Pair& pair : pairs) pair.Send();
  Run();
  EXPECT_TRUE(recorder->told.empty());
  loop_.Release(later_token);
  EXPECT_EQ(recorder.use_count(), 1);
}

// Sockets whose datagram and deadline are both there when the loop runs: each watcher is told
// exactly once, of one or the other.
TEST_F(ReadyLoopTest, ReadinessAndDeadlineTogetherTellOnce) {
  auto recorder = std::make_shared<Recorder>();
  std::vector<Pair> pairs(50);
  for (const Pair& pair : pairs) {
    Watch(pair, recorder, std::chrono::steady_clock::now());
    pair.Send();
  }
  Run();
  EXPECT_EQ(recorder->told.size() + recorder->due.size(), pairs.size());
  std::vector<ReadyToken> all = recorder->told;
  all.insert(all.end(), recorder->due.begin(), recorder->due.end());
  std::sort(all.begin(), all.end(), [](ReadyToken a, ReadyToken b) { return a.slot < b.slot; });
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

// A deadline that passes while the socket's readiness is being told on another thread: the
// watcher cannot be told of it then, so re-arming says it has timed out. The loop's timer passes
// deadlines in order, so once a later deadline has been told the earlier one has passed too.
TEST_F(ReadyLoopTest, DeadlinePassingWhileReadinessIsToldStopsTheRearm) {
  auto recorder = std::make_shared<Recorder>();
  auto witness = std::make_shared<DeadlineWitness>();
  Pair pair, later;
  const TimePoint deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  ReadyToken token = Watch(pair, recorder, deadline);
  ReadyToken witness_token;
  ASSERT_FALSE(loop_.Watch(later.watched.get(), witness,
                           deadline + std::chrono::milliseconds(20), witness_token));
  boost::system::error_code rearmed;
  recorder->then = [&](ReadyToken told) {
    // Held here while the other thread's timer passes both deadlines (or the guard runs out).
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!witness->passed && std::chrono::steady_clock::now() < guard) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    rearmed = loop_.Rearm(pair.watched.get(), told, recorder);
    io_.stop();
  };
  pair.Send();
  std::thread other([this] { io_.run_for(std::chrono::seconds(20)); });
  io_.run_for(std::chrono::seconds(20));
  other.join();
  ASSERT_TRUE(witness->passed);
  ASSERT_EQ(recorder->told, std::vector<ReadyToken>{token});
  EXPECT_TRUE(recorder->due.empty());
  EXPECT_EQ(rearmed, boost::asio::error::timed_out);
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
    ASSERT_FALSE(loop.Watch(ready.watched.get(), recorder, kNever, token));
    ASSERT_FALSE(loop.Watch(silent.watched.get(), recorder, kNever, token));
    ready.Send();
    recorder->then = [&](ReadyToken) { loop.Release(token); };
  }
  EXPECT_TRUE(recorder->told.empty());
  EXPECT_EQ(recorder.use_count(), 1);
}

}  // namespace
}  // namespace stubres
