// The exchange ring against UDP sockets on 127.0.0.1: datagrams told until released, the ends an
// exchange can come to, a ring smaller than the burst it is given, and a context that ends while
// exchanges wait.
#include "exchange_ring.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "open_descriptors.hpp"

namespace stubres {
namespace {

namespace asio = boost::asio;
using Ending = ExchangeRing::Ending;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Records what it is told; releases its exchange on the datagram `release_on` accepts.
struct Recorder final : ExchangeRing::Watcher {
  void OnDatagram(ReadyToken token, std::span<const uint8_t> datagram) override {
    datagrams.emplace_back(datagram.begin(), datagram.end());
    if (release_on && release_on(datagrams.back())) ring->Release(token);
  }
  void OnEnded(ReadyToken token, Ending how, int error) override {
    endings.push_back({how, error});
    ring->Release(token);
  }
  struct End {
    Ending how;
    int error;
  };
  ExchangeRing* ring = nullptr;
  std::function<bool(const std::string&)> release_on;
  std::vector<std::string> datagrams;
  std::vector<End> endings;
};

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

uint16_t PortOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  return ntohs(address.sin_port);
}

// A datagram socket on 127.0.0.1, connected to `port` when it is given.
SocketFd UdpSocket(std::optional<uint16_t> port = std::nullopt) {
  SocketFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_in any = Loopback(0);
  EXPECT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  if (port) {
    sockaddr_in peer = Loopback(*port);
    EXPECT_EQ(::connect(socket.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer), 0);
  }
  return socket;
}

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The fake upstream: reads what the exchanges sent and answers them.
struct Upstream {
  Upstream() : socket(UdpSocket()), port(PortOf(socket.get())) {}

  // Every datagram that waits, with where it came from.
  std::vector<std::pair<std::string, sockaddr_in>> Take() const {
    std::vector<std::pair<std::string, sockaddr_in>> taken;
    char buffer[2048];
    for (;;) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      ssize_t size = ::recvfrom(socket.get(), buffer, sizeof buffer, 0,
                                reinterpret_cast<sockaddr*>(&from), &length);
      if (size < 0) return taken;
      taken.emplace_back(std::string(buffer, static_cast<size_t>(size)), from);
    }
  }
  void SendTo(const sockaddr_in& to, std::string_view datagram) const {
    EXPECT_EQ(::sendto(socket.get(), datagram.data(), datagram.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(datagram.size()));
  }

  SocketFd socket;
  uint16_t port;
};

class ExchangeRingTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeRing({}); }

  void MakeRing(const RingSizes& sizes) {
    ring_ = ExchangeRing::For(io_.get_executor(), sizes);
    if (!ring_) GTEST_SKIP() << "no io_uring ring on this machine: the resolver uses epoll here";
  }

  // An exchange with the upstream, or with `port`; with `peer`, the ring connects the socket.
  std::shared_ptr<Recorder> Start(std::vector<uint8_t> message, milliseconds limit,
                                  std::optional<uint16_t> port = std::nullopt,
                                  const asio::ip::udp::endpoint* peer = nullptr) {
    auto recorder = std::make_shared<Recorder>();
    recorder->ring = ring_;
    SocketFd socket = peer ? UdpSocket() : UdpSocket(port.value_or(upstream_.port));
    ReadyToken token;
    EXPECT_FALSE(
        ring_->Start(socket, peer, std::move(message), Clock::now() + limit, recorder, token));
    EXPECT_TRUE(token);
    EXPECT_FALSE(socket) << "the ring takes the socket";
    return recorder;
  }

  // `count` exchanges on `ring` with the upstream, sending "0", "1"...; each is released at its
  // first datagram.
  std::vector<std::shared_ptr<Recorder>> StartNumbered(ExchangeRing& ring, int count,
                                                       milliseconds limit) {
    std::vector<std::shared_ptr<Recorder>> recorders;
    for (int i = 0; i < count; ++i) {
      auto recorder = std::make_shared<Recorder>();
      recorder->ring = &ring;
      recorder->release_on = [](const std::string&) { return true; };
      SocketFd socket = UdpSocket(upstream_.port);
      ReadyToken token;
      EXPECT_FALSE(ring.Start(socket, nullptr, Bytes(std::to_string(i)), Clock::now() + limit,
                              recorder, token));
      recorders.push_back(std::move(recorder));
    }
    return recorders;
  }

  void Run(milliseconds time = milliseconds(100)) {
    io_.run_for(time);
    io_.restart();
  }

  // Runs until `recorder` is told how its exchange ended, for at most `limit`.
  void RunUntilEnded(const Recorder& recorder, milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (recorder.endings.empty() && Clock::now() < until) io_.run_one_until(until);
    io_.restart();
  }

  asio::io_context io_;
  ExchangeRing* ring_ = nullptr;
  Upstream upstream_;
};

// The message goes out; datagrams are told one by one until the watcher releases the exchange,
// which closes its socket.
TEST_F(ExchangeRingTest, DatagramsAreToldUntilReleased) {
  const size_t before = OpenDescriptors();
  auto recorder = Start(Bytes("query"), milliseconds(2000));
  recorder->release_on = [](const std::string& datagram) { return datagram == "answer"; };
  Run();
  auto sent = upstream_.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "query");
  upstream_.SendTo(sent[0].second, "other");
  Run();
  EXPECT_EQ(recorder->datagrams, std::vector<std::string>{"other"});
  upstream_.SendTo(sent[0].second, "answer");
  upstream_.SendTo(sent[0].second, "late");
  Run();
  EXPECT_EQ(recorder->datagrams, (std::vector<std::string>{"other", "answer"}));
  EXPECT_TRUE(recorder->endings.empty());
  EXPECT_EQ(OpenDescriptors(), before) << "the released exchange's socket is closed";
  EXPECT_EQ(recorder.use_count(), 1) << "the ring let the watcher go";
}

// How an exchange ends without its answer: the deadline with no datagram, a refusal reported
// to the receive, a send the kernel does not take, a connect in the ring that fails (an IPv6
// peer for an IPv4 socket) and one that succeeds to a port that refuses.
TEST_F(ExchangeRingTest, EndsWithoutAnswer) {
  SocketFd closed = UdpSocket();
  const uint16_t closed_port = PortOf(closed.get());
  closed.reset();
  const asio::ip::udp::endpoint v6_peer(asio::ip::address_v6::loopback(), 53);
  const asio::ip::udp::endpoint refusing_peer(asio::ip::address_v4::loopback(), closed_port);
  struct Case {
    const char* name;
    std::vector<uint8_t> message;
    std::optional<uint16_t> port;         // the upstream when none
    const asio::ip::udp::endpoint* peer;  // connected by the ring when set
    Ending how;
    int error;  // of the failed call
  };
  const Case cases[] = {
      {"deadline", Bytes("query"), std::nullopt, nullptr, Ending::kDeadline, 0},
      {"refused", Bytes("query"), closed_port, nullptr, Ending::kRead, ECONNREFUSED},
      {"too long to send", std::vector<uint8_t>(70000, 'x'), std::nullopt, nullptr, Ending::kWrite,
       EMSGSIZE},
      {"connect fails", Bytes("query"), std::nullopt, &v6_peer, Ending::kConnect, EAFNOSUPPORT},
      {"connected, refused", Bytes("query"), std::nullopt, &refusing_peer, Ending::kRead,
       ECONNREFUSED},
  };
  // The failures end at once: their deadline is far past the 10-second wait for the ending.
  for (const Case& c : cases) {
    const bool by_deadline = c.how == Ending::kDeadline;
    const auto started = Clock::now();
    auto recorder =
        Start(c.message, by_deadline ? milliseconds(300) : milliseconds(30'000), c.port, c.peer);
    RunUntilEnded(*recorder, milliseconds(10'000));
    ASSERT_EQ(recorder->endings.size(), 1u) << c.name;
    EXPECT_EQ(recorder->endings[0].how, c.how) << c.name;
    if (by_deadline) {
      EXPECT_GE(Clock::now() - started, milliseconds(300)) << c.name;
    } else {
      EXPECT_EQ(recorder->endings[0].error, c.error) << c.name;
    }
    EXPECT_TRUE(recorder->datagrams.empty()) << c.name;
    upstream_.Take();
  }
}

// The deadline counts from the start: a datagram that does not answer waits again only for the
// time that is left.
TEST_F(ExchangeRingTest, DatagramThatDoesNotAnswerKeepsTheDeadline) {
  auto recorder = Start(Bytes("query"), milliseconds(400));
  Run(milliseconds(200));
  auto sent = upstream_.Take();
  ASSERT_EQ(sent.size(), 1u);
  upstream_.SendTo(sent[0].second, "other");
  Run(milliseconds(300));
  EXPECT_EQ(recorder->datagrams, std::vector<std::string>{"other"});
  ASSERT_EQ(recorder->endings.size(), 1u) << "ended 400 ms after the start";
  EXPECT_EQ(recorder->endings[0].how, Ending::kDeadline);
}

// A ring with room for 4 entries, 8 completions and 2 buffers gets 40 exchanges in one turn and
// then all their answers at once: the entries go to the kernel in several submissions, the
// kernel keeps the completions that do not fit, and receives that found no buffer wait again.
// Each exchange still gets its own answer.
TEST_F(ExchangeRingTest, MoreExchangesThanEntriesCompletionsAndBuffers) {
  asio::io_context small;
  ExchangeRing* ring = ExchangeRing::For(small.get_executor(), {4, 8, 2});
  ASSERT_TRUE(ring);
  constexpr int kExchanges = 40;
  std::vector<std::shared_ptr<Recorder>> recorders;
  asio::post(small, [&] { recorders = StartNumbered(*ring, kExchanges, milliseconds(5000)); });
  small.run_for(milliseconds(200));
  small.restart();
  auto sent = upstream_.Take();
  ASSERT_EQ(sent.size(), static_cast<size_t>(kExchanges));
  for (const auto& [query, from] : sent) upstream_.SendTo(from, "answer " + query);
  small.run_for(milliseconds(300));
  for (int i = 0; i < kExchanges; ++i) {
    EXPECT_EQ(recorders[i]->datagrams, std::vector<std::string>{"answer " + std::to_string(i)})
        << i;
    EXPECT_TRUE(recorders[i]->endings.empty()) << i;
  }
}

// A flood of more exchanges than one chunk of places holds ends, and its places go; the
// exchanges after it take places made anew and each gets its own answer.
TEST_F(ExchangeRingTest, ExchangesAfterAFloodHasEnded) {
  auto wave = [&](int count, milliseconds limit) {
    std::vector<std::shared_ptr<Recorder>> recorders;
    asio::post(io_, [&] { recorders = StartNumbered(*ring_, count, limit); });
    Run(milliseconds(50));
    return recorders;
  };
  const size_t before = OpenDescriptors();
  auto flood = wave(1500, milliseconds(300));
  const auto until = Clock::now() + milliseconds(3000);
  while (flood.back()->endings.empty() && Clock::now() < until) Run();
  Run();
  for (const auto& recorder : flood) ASSERT_EQ(recorder->endings.size(), 1u);
  EXPECT_EQ(OpenDescriptors(), before) << "every socket of the flood closed";
  upstream_.Take();

  auto after = wave(40, milliseconds(5000));
  auto sent = upstream_.Take();
  ASSERT_EQ(sent.size(), after.size());
  for (const auto& [query, from] : sent) upstream_.SendTo(from, "answer " + query);
  Run(milliseconds(300));
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i]->datagrams, std::vector<std::string>{"answer " + std::to_string(i)}) << i;
    EXPECT_TRUE(after[i]->endings.empty()) << i;
  }
}

// The context goes while exchanges wait: nobody is told, every watcher is let go, and the
// sockets and the ring's own descriptor are closed.
TEST_F(ExchangeRingTest, ContextEndsWithExchangesInFlight) {
  const size_t before = OpenDescriptors();
  std::vector<std::weak_ptr<Recorder>> watched;
  {
    asio::io_context io;
    ExchangeRing* ring = ExchangeRing::For(io.get_executor());
    ASSERT_TRUE(ring);
    for (int i = 0; i < 5; ++i) {
      auto recorder = std::make_shared<Recorder>();
      recorder->ring = ring;
      SocketFd socket = UdpSocket(upstream_.port);
      ReadyToken token;
      EXPECT_FALSE(ring->Start(socket, nullptr, Bytes("query"), Clock::now() + milliseconds(5000),
                               recorder, token));
      watched.push_back(recorder);
    }
    io.run_for(milliseconds(50));
    EXPECT_GT(OpenDescriptors(), before + 5) << "the exchanges were to wait on their sockets";
    for (const auto& recorder : watched) EXPECT_FALSE(recorder.expired());
  }
  for (const auto& recorder : watched) EXPECT_TRUE(recorder.expired());
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace stubres
