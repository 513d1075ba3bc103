// The resolver's exchanges against UDP sockets on 127.0.0.1, one table of cases run on both
// backends (the readiness set and the io_uring ring): datagrams told until released, the ends an
// exchange can come to, places given up and taken again, bursts, deadlines in their order, a
// deadline that passes while a datagram is told, and a context that ends while exchanges wait.
#include "exchanges.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "open_descriptors.hpp"
#include "ready_loop.hpp"
#if YAMLDNS_RESOLVER_RING
#include "exchange_ring.hpp"
#endif

namespace stubres {
namespace {

namespace asio = boost::asio;
using Ending = Exchanges::Ending;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kLong(30'000);  // a deadline no case waits for

// Records what it is told; releases its exchange when it ends, and on the datagram that
// `release_on` accepts. `then` runs after each datagram.
struct Recorder final : Exchanges::Watcher {
  void OnDatagram(ReadyToken told, std::span<const uint8_t> datagram) override {
    datagrams.emplace_back(datagram.begin(), datagram.end());
    if (release_on && release_on(datagrams.back())) exchanges->Release(told);
    if (then) then();
  }
  void OnEnded(ReadyToken told, Ending how, int error) override {
    endings.push_back({how, error});
    if (on_ended) on_ended();
    exchanges->Release(told);
  }
  bool Told() const { return !datagrams.empty() || !endings.empty(); }

  struct End {
    Ending how;
    int error;
  };
  Exchanges* exchanges = nullptr;
  ReadyToken token;
  std::function<bool(const std::string&)> release_on;
  std::function<void()> then, on_ended;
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

using Recorders = std::vector<std::shared_ptr<Recorder>>;

bool EachHasADatagram(const Recorders& recorders) {
  for (const auto& recorder : recorders) {
    if (recorder->datagrams.empty()) return false;
  }
  return true;
}

// Exchanges that sent "0", "1"... each got "answer 0", "answer 1"... and nothing else.
void ExpectEachItsAnswer(const Recorders& recorders) {
  for (size_t i = 0; i < recorders.size(); ++i) {
    EXPECT_EQ(recorders[i]->datagrams, std::vector<std::string>{"answer " + std::to_string(i)})
        << i;
    EXPECT_TRUE(recorders[i]->endings.empty()) << i;
  }
}

// The fake upstream: collects what the exchanges sent and answers them.
struct Upstream {
  Upstream() : socket(UdpSocket()), port(PortOf(socket.get())) {}

  // Adds every datagram that waits to `sent`, with where it came from.
  void Collect() {
    char buffer[2048];
    for (;;) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      ssize_t size = ::recvfrom(socket.get(), buffer, sizeof buffer, 0,
                                reinterpret_cast<sockaddr*>(&from), &length);
      if (size < 0) return;
      sent.emplace_back(std::string(buffer, static_cast<size_t>(size)), from);
    }
  }
  void SendTo(const sockaddr_in& to, std::string_view datagram) const {
    EXPECT_EQ(::sendto(socket.get(), datagram.data(), datagram.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(datagram.size()));
  }
  // Answers each datagram sent with "answer " and what it said.
  void AnswerAll() const {
    for (const auto& [query, from] : sent) SendTo(from, "answer " + query);
  }

  SocketFd socket;
  uint16_t port;
  std::vector<std::pair<std::string, sockaddr_in>> sent;
};

enum class Backend { kReadinessSet, kRing };

std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kRing ? "Ring" : "ReadinessSet";
}

// The backend's exchanges for `io`; null where the kernel gives no ring.
Exchanges* ExchangesFor(Backend backend, asio::io_context& io) {
  if (backend == Backend::kReadinessSet) return &ReadyLoop::For(io.get_executor());
#if YAMLDNS_RESOLVER_RING
  return ExchangeRing::For(io.get_executor());
#else
  return nullptr;
#endif
}

class ExchangesTest : public ::testing::TestWithParam<Backend> {
 protected:
  // One exchange first, answered and released: the backend's own descriptors are open from
  // then on, so that a case can count the descriptors its exchanges leave.
  void SetUp() override {
    exchanges_ = ExchangesFor(GetParam(), io_);
    if (!exchanges_) GTEST_SKIP() << "no io_uring ring here: the resolver uses its readiness set";
    auto first = Start("first", kLong);
    first->release_on = [](const std::string&) { return true; };
    RunUntilSent(1);
    upstream_.AnswerAll();
    RunUntil([&] { return first.use_count() == 1; });
    ASSERT_EQ(first->datagrams, std::vector<std::string>{"answer first"});
    upstream_.sent.clear();
  }

  // The ring keeps a released exchange's place until the kernel has reported each of its
  // operations, so an exchange started at once takes another place there.
  bool PlaceGoesAtRelease() const { return GetParam() == Backend::kReadinessSet; }

  // Starts an exchange on `socket`, connected by the backend to `peer` when that is set. An
  // exchange that cannot start is recorded as ended, as the backend says at once.
  std::shared_ptr<Recorder> Start(Exchanges& exchanges, SocketFd socket,
                                  std::vector<uint8_t> message, milliseconds limit,
                                  const asio::ip::udp::endpoint* peer = nullptr) {
    auto recorder = std::make_shared<Recorder>();
    recorder->exchanges = &exchanges;
    std::optional<Exchanges::Ended> ended = exchanges.Start(
        socket, peer, std::move(message), Clock::now() + limit, recorder, recorder->token);
    if (ended) {
      recorder->endings.push_back({ended->how, ended->error});
      EXPECT_TRUE(socket) << "an exchange that does not start leaves its socket";
      EXPECT_FALSE(recorder->token);
      EXPECT_EQ(recorder.use_count(), 1) << "and its watcher";
    } else {
      EXPECT_TRUE(recorder->token);
      EXPECT_FALSE(socket) << "the exchange takes its socket";
    }
    return recorder;
  }
  std::shared_ptr<Recorder> Start(std::string_view message, milliseconds limit) {
    return Start(*exchanges_, UdpSocket(upstream_.port), Bytes(message), limit);
  }

  // `count` exchanges with the upstream, sending "0", "1"... from `first` on; each is released
  // at its first datagram.
  Recorders StartNumbered(int count, milliseconds limit, int first = 0) {
    Recorders recorders;
    for (int i = first; i < first + count; ++i) {
      recorders.push_back(Start(std::to_string(i), limit));
      recorders.back()->release_on = [](const std::string&) { return true; };
    }
    return recorders;
  }

  // Runs the context until `done` holds, or for 10 seconds at most.
  template <typename Done>
  void RunUntil(Done done) {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!done() && Clock::now() < until) {
      io_.run_for(milliseconds(5));
      io_.restart();
    }
  }

  // Runs the context until the upstream has received `count` datagrams in all.
  void RunUntilSent(size_t count) {
    RunUntil([&] {
      upstream_.Collect();
      return upstream_.sent.size() >= count;
    });
    ASSERT_EQ(upstream_.sent.size(), count);
  }

  asio::io_context io_;
  Exchanges* exchanges_ = nullptr;
  Upstream upstream_;
};

INSTANTIATE_TEST_SUITE_P(Backends, ExchangesTest,
                         ::testing::Values(Backend::kReadinessSet, Backend::kRing), BackendName);

// The message goes out; datagrams are told one by one until the watcher releases the exchange,
// which closes its socket and lets the watcher go.
TEST_P(ExchangesTest, DatagramsAreToldUntilReleased) {
  const size_t before = OpenDescriptors();
  auto recorder = Start("query", kLong);
  recorder->release_on = [](const std::string& datagram) { return datagram == "answer"; };
  RunUntilSent(1);
  EXPECT_EQ(upstream_.sent[0].first, "query");
  const sockaddr_in from = upstream_.sent[0].second;
  upstream_.SendTo(from, "other");
  RunUntil([&] { return !recorder->datagrams.empty(); });
  EXPECT_EQ(recorder->datagrams, std::vector<std::string>{"other"});
  upstream_.SendTo(from, "answer");
  upstream_.SendTo(from, "late");
  RunUntil([&] { return OpenDescriptors() == before && recorder.use_count() == 1; });
  EXPECT_EQ(recorder->datagrams, (std::vector<std::string>{"other", "answer"}));
  EXPECT_TRUE(recorder->endings.empty());
  EXPECT_EQ(OpenDescriptors(), before) << "the released exchange's socket is closed";
  EXPECT_EQ(recorder.use_count(), 1) << "the exchange let the watcher go";
}

// More datagrams wait than one readiness reads: each is told, in the order they came.
TEST_P(ExchangesTest, EveryDatagramThatWaitsIsTold) {
  auto recorder = Start("query", kLong);
  RunUntilSent(1);
  std::vector<std::string> sent;
  for (int i = 0; i < 20; ++i) {
    sent.push_back(std::to_string(i));
    upstream_.SendTo(upstream_.sent[0].second, sent.back());
  }
  RunUntil([&] { return recorder->datagrams.size() >= sent.size(); });
  EXPECT_EQ(recorder->datagrams, sent);
}

// How an exchange ends without its answer, whether the backend says so at once or later: the
// deadline with no datagram, a refusal reported to the receive, a send the kernel does not take,
// a descriptor that is no socket, a connect that fails (an IPv6 peer for an IPv4 socket) and one
// that succeeds to a port that refuses.
TEST_P(ExchangesTest, EndsWithoutAnswer) {
  SocketFd closed = UdpSocket();
  const uint16_t closed_port = PortOf(closed.get());
  closed.reset();
  const asio::ip::udp::endpoint v6_peer(asio::ip::address_v6::loopback(), 53);
  const asio::ip::udp::endpoint refusing_peer(asio::ip::address_v4::loopback(), closed_port);
  struct Case {
    const char* name;
    std::function<SocketFd()> socket;
    std::vector<uint8_t> message;
    const asio::ip::udp::endpoint* peer;  // connected by the exchange when set
    Ending how;
    int error;  // of the failed call
  };
  const uint16_t upstream = upstream_.port;
  const Case cases[] = {
      {"deadline", [&] { return UdpSocket(upstream); }, Bytes("query"), nullptr, Ending::kDeadline,
       0},
      {"refused", [&] { return UdpSocket(closed_port); }, Bytes("query"), nullptr, Ending::kRead,
       ECONNREFUSED},
      {"too long to send", [&] { return UdpSocket(upstream); }, std::vector<uint8_t>(70000, 'x'),
       nullptr, Ending::kWrite, EMSGSIZE},
      {"no socket", [] { return SocketFd(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC)); },
       Bytes("query"), nullptr, Ending::kWrite, ENOTSOCK},
      {"connect fails", [] { return UdpSocket(); }, Bytes("query"), &v6_peer, Ending::kConnect,
       EAFNOSUPPORT},
      {"connected, refused", [] { return UdpSocket(); }, Bytes("query"), &refusing_peer,
       Ending::kRead, ECONNREFUSED},
  };
  // The failures end at once: their deadline is far past the 10-second wait for the ending.
  for (const Case& c : cases) {
    const bool by_deadline = c.how == Ending::kDeadline;
    const auto started = Clock::now();
    auto recorder =
        Start(*exchanges_, c.socket(), c.message, by_deadline ? milliseconds(300) : kLong, c.peer);
    RunUntil([&] { return !recorder->endings.empty(); });
    ASSERT_EQ(recorder->endings.size(), 1u) << c.name;
    EXPECT_EQ(recorder->endings[0].how, c.how) << c.name;
    if (by_deadline) {
      EXPECT_GE(Clock::now() - started, milliseconds(300)) << c.name;
    } else {
      EXPECT_EQ(recorder->endings[0].error, c.error) << c.name;
    }
    EXPECT_TRUE(recorder->datagrams.empty()) << c.name;
    upstream_.Collect();
  }
}

// The deadline counts from the start: a datagram that does not answer waits again only for the
// time that is left.
TEST_P(ExchangesTest, DatagramThatDoesNotAnswerKeepsTheDeadline) {
  const auto started = Clock::now();
  auto recorder = Start("query", milliseconds(400));
  RunUntilSent(1);
  upstream_.SendTo(upstream_.sent[0].second, "other");
  RunUntil([&] { return !recorder->endings.empty(); });
  EXPECT_EQ(recorder->datagrams, std::vector<std::string>{"other"});
  ASSERT_EQ(recorder->endings.size(), 1u);
  EXPECT_EQ(recorder->endings[0].how, Ending::kDeadline);
  EXPECT_GE(Clock::now() - started, milliseconds(400));
}

// Exchanges whose answers come together: the first told ends the others' exchanges (as a
// deadline does) and a new exchange takes one of their places. Neither ended exchange is told,
// and the new one only of its own answer.
TEST_P(ExchangesTest, PlaceGivenUpWhileAnswersWaitIsNotToldToItsNextHolder) {
  Recorders first = StartNumbered(3, kLong);
  std::shared_ptr<Recorder> fresh;
  for (const auto& recorder : first) {
    recorder->then = [&, told = recorder.get()] {
      if (fresh) return;
      for (const auto& other : first) {
        if (other.get() != told) exchanges_->Release(other->token);
      }
      fresh = Start("fresh", kLong);
    };
  }
  RunUntilSent(3);
  upstream_.AnswerAll();
  RunUntilSent(4);
  EXPECT_EQ(upstream_.sent[3].first, "fresh");
  size_t told = 0;
  bool place_taken_again = false;
  for (const auto& recorder : first) {
    told += recorder->datagrams.size();
    place_taken_again = place_taken_again ||
                        (recorder->token.slot == fresh->token.slot && recorder->datagrams.empty());
  }
  EXPECT_EQ(told, 1u);
  if (PlaceGoesAtRelease()) {
    EXPECT_TRUE(place_taken_again) << "the new exchange was to take a place given up";
  }
  upstream_.SendTo(upstream_.sent[3].second, "answer fresh");
  RunUntil([&] { return !fresh->datagrams.empty(); });
  EXPECT_EQ(fresh->datagrams, std::vector<std::string>{"answer fresh"});
  for (const auto& recorder : first) EXPECT_TRUE(recorder->endings.empty());
}

// More exchanges answered at once than one batch of events or completions holds: each gets its
// own answer. They start in waves that the upstream's receive buffer can hold.
TEST_P(ExchangesTest, EveryExchangeOfALargeBurstGetsItsAnswer) {
  constexpr int kExchanges = 600;
  constexpr int kWave = 100;
  Recorders recorders;
  for (int first = 0; first < kExchanges; first += kWave) {
    auto wave = StartNumbered(kWave, kLong, first);
    recorders.insert(recorders.end(), wave.begin(), wave.end());
    RunUntilSent(static_cast<size_t>(first + kWave));
  }
  upstream_.AnswerAll();
  RunUntil([&] { return EachHasADatagram(recorders); });
  ExpectEachItsAnswer(recorders);
}

// Deadlines in any order: each is told once, in the order they pass; an exchange released first
// is not told, nor the exchange that takes its place.
TEST_P(ExchangesTest, DeadlinesAreToldOnceInTheirOrder) {
  const int after_ms[] = {600, 200, 400, 300};
  Recorders recorders;
  std::vector<int> ended;  // which exchange, in the order told
  for (int i = 0; i < 4; ++i) {
    recorders.push_back(Start("query", milliseconds(after_ms[i])));
    recorders.back()->on_ended = [&ended, i] { ended.push_back(i); };
  }
  exchanges_->Release(recorders[3]->token);
  auto later = Start("later", kLong);
  if (PlaceGoesAtRelease()) {
    ASSERT_EQ(later->token.slot, recorders[3]->token.slot) << "it takes the place given up";
  }
  RunUntil([&] { return ended.size() >= 3; });
  EXPECT_EQ(ended, (std::vector<int>{1, 2, 0}));
  for (const auto& recorder : recorders) EXPECT_LE(recorder->endings.size(), 1u);
  EXPECT_TRUE(later->endings.empty());
  exchanges_->Release(later->token);
  EXPECT_EQ(later.use_count(), 1);
}

// Answers that are there when the deadlines pass, before the context runs: each exchange is told
// once, of the one or the other.
TEST_P(ExchangesTest, AnswerAndDeadlineTogetherTellOnce) {
  constexpr int kExchanges = 50;
  const milliseconds limit(500);
  const auto deadline = Clock::now() + limit;
  auto recorders = StartNumbered(kExchanges, limit);
  RunUntilSent(kExchanges);
  upstream_.AnswerAll();
  std::this_thread::sleep_until(deadline);  // the deadline itself is what the case needs
  RunUntil([&] {
    for (const auto& recorder : recorders) {
      if (!recorder->Told()) return false;
    }
    return true;
  });
  for (int i = 0; i < kExchanges; ++i) {
    EXPECT_EQ(recorders[i]->datagrams.size() + recorders[i]->endings.size(), 1u) << i;
  }
}

// A deadline that passes while a datagram of the exchange is being told on another thread: the
// watcher cannot be told of it then, so the exchange ends by its deadline once the datagram has
// been told, instead of waiting on. The deadlines pass in order, so once a witness's later
// deadline has been told, the earlier one has passed too.
TEST_P(ExchangesTest, DeadlinePassingWhileADatagramIsToldEndsTheExchangeAfter) {
  auto told = Start("query", milliseconds(1000));
  auto witness = Start("witness", milliseconds(1020));
  std::atomic<bool> witness_ended = false;
  witness->on_ended = [&] { witness_ended = true; };
  told->then = [&] {
    // Held here while the other thread passes both deadlines (or the guard runs out).
    const auto guard = Clock::now() + std::chrono::seconds(10);
    while (!witness_ended && Clock::now() < guard) {
      std::this_thread::sleep_for(milliseconds(1));
    }
  };
  std::atomic<bool> told_ended = false;
  told->on_ended = [&] {
    told_ended = true;
    io_.stop();
  };
  RunUntilSent(2);
  const auto& query = upstream_.sent[0].first == "query" ? upstream_.sent[0] : upstream_.sent[1];
  upstream_.SendTo(query.second, "other");
  std::thread other([this] { io_.run_for(std::chrono::seconds(20)); });
  io_.run_for(std::chrono::seconds(20));
  other.join();
  ASSERT_TRUE(witness_ended);
  ASSERT_TRUE(told_ended);
  EXPECT_EQ(told->datagrams, std::vector<std::string>{"other"});
  ASSERT_EQ(told->endings.size(), 1u);
  EXPECT_EQ(told->endings[0].how, Ending::kDeadline);
}

// A flood of more exchanges than one chunk of places holds ends, and its places go; the
// exchanges after it take places made anew and each gets its own answer.
TEST_P(ExchangesTest, ExchangesAfterAFloodHasEnded) {
  const size_t before = OpenDescriptors();
  Recorders flood;
  asio::post(io_, [&] { flood = StartNumbered(1500, milliseconds(300)); });
  RunUntil([&] {
    for (const auto& recorder : flood) {
      if (recorder->endings.empty()) return false;
    }
    return !flood.empty() && OpenDescriptors() == before;
  });
  for (const auto& recorder : flood) ASSERT_EQ(recorder->endings.size(), 1u);
  EXPECT_EQ(OpenDescriptors(), before) << "every socket of the flood closed";
  upstream_.Collect();
  upstream_.sent.clear();

  Recorders after;
  asio::post(io_, [&] { after = StartNumbered(40, kLong); });
  RunUntilSent(40);
  upstream_.AnswerAll();
  RunUntil([&] { return EachHasADatagram(after); });
  ExpectEachItsAnswer(after);
}

// The context goes while exchanges wait: nobody is told, every watcher is let go, and the
// sockets and the backend's own descriptor are closed.
TEST_P(ExchangesTest, ContextEndsWithExchangesInFlight) {
  const size_t before = OpenDescriptors();
  Recorders recorders;
  std::vector<std::weak_ptr<Recorder>> watched;
  {
    asio::io_context io;
    Exchanges* exchanges = ExchangesFor(GetParam(), io);
    ASSERT_TRUE(exchanges);
    for (int i = 0; i < 5; ++i) {
      recorders.push_back(Start(*exchanges, UdpSocket(upstream_.port), Bytes("query"), kLong));
      watched.push_back(recorders.back());
    }
    // The watchers are held by the exchanges alone from here.
    for (auto& recorder : recorders) recorder.reset();
    io.run_for(milliseconds(50));
    EXPECT_GT(OpenDescriptors(), before + 5) << "the exchanges were to wait on their sockets";
    for (const auto& recorder : watched) EXPECT_FALSE(recorder.expired());
  }
  for (const auto& recorder : watched) EXPECT_TRUE(recorder.expired());
  EXPECT_EQ(OpenDescriptors(), before);
}

#if YAMLDNS_RESOLVER_RING
// A ring with room for 4 entries, 8 completions and 2 buffers gets 40 exchanges in one turn and
// then all their answers at once: the entries go to the kernel in several submissions, the
// kernel keeps the completions that do not fit, and receives that found no buffer wait again.
// Each exchange still gets its own answer.
TEST(ExchangeRing, MoreExchangesThanEntriesCompletionsAndBuffers) {
  asio::io_context io;
  ExchangeRing* ring = ExchangeRing::For(io.get_executor(), {4, 8, 2});
  if (!ring) GTEST_SKIP() << "no io_uring ring here: the resolver uses its readiness set";
  Upstream upstream;
  constexpr int kExchanges = 40;
  Recorders recorders;
  asio::post(io, [&] {
    for (int i = 0; i < kExchanges; ++i) {
      auto recorder = std::make_shared<Recorder>();
      recorder->exchanges = ring;
      recorder->release_on = [](const std::string&) { return true; };
      SocketFd socket = UdpSocket(upstream.port);
      EXPECT_FALSE(ring->Start(socket, nullptr, Bytes(std::to_string(i)), Clock::now() + kLong,
                               recorder, recorder->token));
      recorders.push_back(std::move(recorder));
    }
  });
  auto run_until = [&](auto done) {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!done() && Clock::now() < until) {
      io.run_for(milliseconds(5));
      io.restart();
    }
  };
  run_until([&] {
    upstream.Collect();
    return upstream.sent.size() >= kExchanges;
  });
  ASSERT_EQ(upstream.sent.size(), static_cast<size_t>(kExchanges));
  upstream.AnswerAll();
  run_until([&] { return EachHasADatagram(recorders); });
  ExpectEachItsAnswer(recorders);
}
#endif

}  // namespace
}  // namespace stubres
