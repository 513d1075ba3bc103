// Opening listeners and serving real sockets on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "dnsserver/listener.hpp"
#include "dnsserver/reply.hpp"
#include "dnsserver/server.hpp"
#include "test_support.hpp"

namespace dnsserver {
namespace {

using testing::Query;
using testing::Wire;

// Answers every question with one A record, except: "boom." (the handler throws), "wide."
// (2000 bytes of TXT records), "big." (240 TXT records, 63,700 bytes: more than a loopback
// socket takes at once) and "huge." (over 65535 bytes; when the write fails as it must, a
// SERVFAIL follows).
HandlerFunc AnswerA() {
  return [](ResponseWriter& w, const dnswire::Message& request) -> boost::asio::awaitable<void> {
    // Returning without a write leaves the query unanswered.
    if (request.question.empty()) co_return;
    const std::string& name = request.question[0].name;
    if (name == "boom.") throw std::runtime_error("handler failure");
    dnswire::Message reply;
    SetReply(reply, request);
    // At 250 bytes of data a record, 8 make the 2000 bytes of "wide." and 300 make 75,000, which
    // is past the 65535 a message can hold before names and headers are even counted.
    const int txt_records = name == "wide." ? 8 : name == "big." ? 240 : name == "huge." ? 300 : 0;
    std::vector<uint8_t> text(250, 'x');
    // The first byte is the string's length: 249 characters and the length byte fill the 250.
    text[0] = 249;  // one character-string filling the record
    for (int i = 0; i < txt_records; ++i) {
      reply.answer.push_back(
          testing::MakeRecord(name, dnswire::kTypeTXT, dnswire::kClassIN, 0, text));
    }
    if (txt_records == 0) {
      reply.answer.push_back(
          testing::MakeRecord(name, dnswire::kTypeA, dnswire::kClassIN, 3600, {192, 0, 2, 1}));
    }
    // A true result means that the write failed. The id and question set by SetReply are still in
    // place, so dropping the answers is enough to make the SERVFAIL small and valid.
    if (co_await w.WriteMsg(reply)) {
      reply.answer.clear();
      reply.header.rcode = dnswire::kRcodeServFail;
      co_await w.WriteMsg(reply);
    }
  };
}

// Distinct ids let a test tell which of several queries a reply belongs to.
dnswire::Message QueryWithId(std::string name, uint16_t id) {
  dnswire::Message query = Query(std::move(name));
  query.header.id = id;
  return query;
}

// A descriptor closed at the end of the scope.
struct Fd {
  explicit Fd(int value) : fd(value) {}
  // The source is left at -1, so one owner closes the descriptor. Declaring this constructor also
  // rules out copies, and a vector of Fd can still grow by moving its elements.
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  // Negative when the socket call failed or the value was moved away; the destructor then closes
  // nothing.
  int fd;
};

// Takes the port in host order and sets length to the size of the family's own address type, which
// is what the socket calls expect in place of the size of the storage.
sockaddr_storage Loopback(int family, uint16_t port, socklen_t& length) {
  // Zeroed in full, because tests compare this address byte by byte with the one a reply came
  // from, padding and unused fields included.
  sockaddr_storage address{};
  if (family == AF_INET) {
    auto& sin = reinterpret_cast<sockaddr_in&>(address);
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof sin;
  } else {
    auto& sin6 = reinterpret_cast<sockaddr_in6&>(address);
    sin6.sin6_family = AF_INET6;
    sin6.sin6_port = htons(port);
    sin6.sin6_addr = in6addr_loopback;
    length = sizeof sin6;
  }
  return address;
}

// A client socket whose reads give up after two seconds.
Fd Client(int family, int type) {
  Fd socket_fd(socket(family, type, 0));
  // A reply that never comes then shows up as a failed read instead of a test that hangs.
  timeval limit{2, 0};
  setsockopt(socket_fd.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return socket_fd;
}

// The server's end of a connected TCP client: the descriptor of this process whose peer is the
// client's own address; -1 when there is none.
int ServerEnd(int client_fd) {
  sockaddr_in client{};
  socklen_t length = sizeof client;
  if (getsockname(client_fd, reinterpret_cast<sockaddr*>(&client), &length) != 0) return -1;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    length = sizeof peer;
    if (fd != client_fd && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.sin_family == AF_INET && peer.sin_port == client.sin_port &&
        peer.sin_addr.s_addr == client.sin_addr.s_addr) {
      return fd;
    }
  }
  return -1;
}

// Whether `fd` would take more bytes now.
bool Writable(int fd) {
  pollfd poll_fd{fd, POLLOUT, 0};
  return poll(&poll_fd, 1, 0) == 1 && (poll_fd.revents & POLLOUT);
}

bool HasIpv6Loopback() {
  Fd probe(socket(AF_INET6, SOCK_DGRAM, 0));
  socklen_t length;
  sockaddr_storage address = Loopback(AF_INET6, 0, length);
  // Creating the socket can succeed on a machine that has no ::1 configured, so the bind is the
  // real test. Port 0 lets the system choose a free one.
  return probe.fd >= 0 && bind(probe.fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
}

// A Service on its own thread, stopped at the end of the scope.
class Running {
 public:
  // The members are initialised in the order they are declared, not the order written here: port_
  // is read before the listener is moved into service_, and the thread starts last, when service_
  // and result_ exist.
  Running(Listener listener, HandlerFunc handler, unsigned workers = 2, LineSink lines = {})
      : port_(listener.port),
        service_(std::move(listener), std::move(handler), std::move(lines), workers),
        thread_([this] { result_ = service_.Run(); }) {}
  // The join comes after Stop, or it would wait for a Run that has no reason to return. It also
  // comes before result_ is read, since the service thread writes that string. An empty result
  // means that Run ended without an error.
  ~Running() {
    service_.Stop();
    thread_.join();
    EXPECT_EQ(result_, "");
  }
  uint16_t port() const { return port_; }

 private:
  uint16_t port_;
  Service service_;
  std::string result_;
  // Must stay the last member: its function uses service_ and result_ as soon as it starts.
  std::thread thread_;
};

// Turns the error text into an exception, so that a test whose listener cannot open fails with
// that text and does not go on without a server.
Listener Open(std::string_view net, std::string_view addr) {
  auto opened = OpenListener(net, addr);
  if (auto* failure = std::get_if<std::string>(&opened)) throw std::runtime_error(*failure);
  return std::get<Listener>(std::move(opened));
}

// The sender's address is kept so that a test can check that the reply left from the address the
// query was sent to.
struct UdpReply {
  dnswire::Message message;
  sockaddr_storage from{};
};

// Sends one datagram and takes the next one that arrives, whatever its id. A reply to an earlier
// query is therefore not skipped, and the caller's id check can catch it. The result is empty when
// sending fails, when the read times out or when the reply does not decode.
std::optional<UdpReply> Exchange(int fd, const sockaddr_storage& to, socklen_t length,
                                 const std::vector<uint8_t>& query) {
  if (sendto(fd, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&to), length) !=
      static_cast<ssize_t>(query.size())) {
    return std::nullopt;
  }
  // Larger than any UDP payload, so recvfrom cannot cut a reply short.
  std::vector<uint8_t> buffer(65536);
  UdpReply reply;
  socklen_t from_length = sizeof reply.from;
  ssize_t n = recvfrom(fd, buffer.data(), buffer.size(), 0,
                       reinterpret_cast<sockaddr*>(&reply.from), &from_length);
  if (n < 0) return std::nullopt;
  buffer.resize(static_cast<size_t>(n));
  if (dnswire::Decode(buffer, reply.message) != dnswire::DecodeError::kNone) return std::nullopt;
  return reply;
}

TEST(UdpServing, DualStackAnswersFromTheQueriedAddress) {
  // No host is given, so one listener serves both families, and port 0 lets the system pick a port
  // that server.port() then reports.
  Running server(Open("udp", ":0"), AnswerA());
  std::vector<int> families{AF_INET};
  if (HasIpv6Loopback()) families.push_back(AF_INET6);
  for (int family : families) {
    SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
    Fd client = Client(family, SOCK_DGRAM);
    socklen_t length;
    sockaddr_storage to = Loopback(family, server.port(), length);
    // Neither the short datagram nor the failing handler's query gets a reply.
    const std::vector<uint8_t> short_datagram(11, 0);
    sendto(client.fd, short_datagram.data(), short_datagram.size(), 0,
           reinterpret_cast<sockaddr*>(&to), length);
    // Both temporaries live until the end of this statement, so the pointer from the first stays
    // valid during the call; the two hold equal messages, so the size from the second fits.
    sendto(client.fd, Wire(QueryWithId("boom.", 1)).data(), Wire(QueryWithId("boom.", 1)).size(), 0,
           reinterpret_cast<sockaddr*>(&to), length);
    // Exchange returns the first datagram to arrive, so a reply to one of the two earlier messages
    // that came ahead would fail the id check.
    auto reply = Exchange(client.fd, to, length, Wire(QueryWithId("www.example.com.", 2)));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->message.header.id, 2);
    ASSERT_EQ(reply->message.answer.size(), 1u);
    EXPECT_EQ(reply->message.answer[0].rdata, (std::vector<uint8_t>{192, 0, 2, 1}));
    // Covers family, address and port together.
    EXPECT_EQ(std::memcmp(&reply->from, &to, length), 0);
  }
}

// A handler that throws before it gives a task loses only its own query.
TEST(UdpServing, HandlerThrowingBeforeItsTaskDropsOnlyItsQuery) {
  // The handler refers to this object, which is declared before the server and so is destroyed
  // after the server's thread has been joined.
  HandlerFunc answer = AnswerA();
  HandlerFunc handler = [&](ResponseWriter& w, const dnswire::Message& request) {
    if (request.question[0].name == "early-boom.") throw std::runtime_error("handler failure");
    return answer(w, request);
  };
  // With a single worker, the one that met the exception has to be the one that answers the next
  // query.
  Running server(Open("udp4", "127.0.0.1:0"), handler, 1);
  Fd client = Client(AF_INET, SOCK_DGRAM);
  socklen_t length;
  sockaddr_storage to = Loopback(AF_INET, server.port(), length);
  const std::vector<uint8_t> boom = Wire(QueryWithId("early-boom.", 1));
  sendto(client.fd, boom.data(), boom.size(), 0, reinterpret_cast<sockaddr*>(&to), length);
  auto reply = Exchange(client.fd, to, length, Wire(QueryWithId("www.example.com.", 2)));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->message.header.id, 2);
}

// Queries whose handlers wait (as an upstream lookup does) keep their own request and sender
// until they answer, however many wait together and in whatever order they finish.
TEST(UdpServing, WaitingHandlersAnswerTheirOwnQueries) {
  HandlerFunc answer = AnswerA();
  HandlerFunc handler = [&](ResponseWriter& w,
                            const dnswire::Message& request) -> boost::asio::awaitable<void> {
    // Later IDs wait less, so the replies leave in the reverse order of the queries.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                    std::chrono::milliseconds(200 - 10 * (request.header.id % 16)));
    // ID 0 waits 200 ms and ID 15 waits 50 ms. The wait suspends the coroutine without holding the
    // thread, so the single worker can have all sixteen queries open at once.
    co_await timer.async_wait(boost::asio::use_awaitable);
    co_await answer(w, request);
  };
  Running server(Open("udp4", "127.0.0.1:0"), handler, 1);
  socklen_t length;
  sockaddr_storage to = Loopback(AF_INET, server.port(), length);
  constexpr int kQueries = 16;
  // One socket for each query, so a reply sent to the wrong client is noticed: that client sees
  // another query's id, and the right one gets none.
  std::vector<Fd> clients;
  for (int i = 0; i < kQueries; ++i) {
    clients.push_back(Client(AF_INET, SOCK_DGRAM));
    const std::vector<uint8_t> query =
        Wire(QueryWithId("q" + std::to_string(i) + ".example.", static_cast<uint16_t>(i)));
    sendto(clients.back().fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to),
           length);
  }
  // The replies leave in reverse order, but each waits in its own client's socket, so reading them
  // by index works.
  for (int i = 0; i < kQueries; ++i) {
    SCOPED_TRACE(i);
    std::vector<uint8_t> buffer(512);
    const ssize_t n = recv(clients[i].fd, buffer.data(), buffer.size(), 0);
    ASSERT_GT(n, 0);
    buffer.resize(static_cast<size_t>(n));
    dnswire::Message reply;
    ASSERT_EQ(dnswire::Decode(buffer, reply), dnswire::DecodeError::kNone);
    EXPECT_EQ(reply.header.id, i);
    ASSERT_EQ(reply.question.size(), 1u);
    // The name comes from the request as the handler saw it after its wait, so a request buffer
    // reused by a later query would show here.
    EXPECT_EQ(reply.question[0].name, "q" + std::to_string(i) + ".example.");
  }
}

// Each worker reads a socket of its own, and queries are spread over the sockets by message
// ID: consecutive IDs reach every socket, and each must answer from the queried address.
TEST(UdpServing, QueriesAreAnsweredFromEverySocket) {
  Running server(Open("udp", ":0"), AnswerA(), 4);
  constexpr int kClients = 64;
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    Fd client = Client(AF_INET, SOCK_DGRAM);
    socklen_t length;
    sockaddr_storage to = Loopback(AF_INET, server.port(), length);
    // IDs 100 to 163 give sixteen consecutive runs of four, one ID in each run for every one of
    // the four workers.
    const auto id = static_cast<uint16_t>(100 + i);
    auto reply = Exchange(client.fd, to, length, Wire(QueryWithId("www.example.com.", id)));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->message.header.id, id);
    EXPECT_EQ(std::memcmp(&reply->from, &to, length), 0);
  }
}

// A worker stuck in a handler leaves its socket to its neighbour, which also reads it.
TEST(UdpServing, QueryBehindABlockedWorkerIsAnsweredByItsNeighbour) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> blocked{false};
  HandlerFunc answer = AnswerA();
  HandlerFunc handler = [&](ResponseWriter& w,
                            const dnswire::Message& request) -> boost::asio::awaitable<void> {
    if (!request.question.empty() && request.question[0].name == "slow.") {
      blocked = true;
      released.wait();  // holds this worker's thread
    }
    co_await answer(w, request);
  };
  Running server(Open("udp4", "127.0.0.1:0"), handler, 2);
  struct Release {
    std::promise<void>& promise;
    ~Release() { promise.set_value(); }
  } release_at_end{release};
  Fd client = Client(AF_INET, SOCK_DGRAM);
  socklen_t length;
  sockaddr_storage to = Loopback(AF_INET, server.port(), length);
  // Even IDs: the same socket of the two.
  const std::vector<uint8_t> slow = Wire(QueryWithId("slow.", 10));
  sendto(client.fd, slow.data(), slow.size(), 0, reinterpret_cast<sockaddr*>(&to), length);
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!blocked && std::chrono::steady_clock::now() < guard)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(blocked);
  auto reply = Exchange(client.fd, to, length, Wire(QueryWithId("fast.", 12)));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->message.header.id, 12);
}

// The workers' sockets share the port among themselves only: a second listener on it fails.
TEST(UdpServing, PortOfARunningServerStaysTaken) {
  for (const char* net : {"udp", "udp4"}) {
    SCOPED_TRACE(net);
    // Three workers mean that several sockets already share the port, which must not open it to a
    // listener from outside the group.
    Running server(Open(net, ":0"), AnswerA(), 3);
    const std::string addr = ":" + std::to_string(server.port());
    auto second = OpenListener(net, addr);
    ASSERT_TRUE(std::holds_alternative<std::string>(second));
    // The text names the network and address as the caller gave them, so both are built from the
    // loop's values.
    EXPECT_EQ(std::get<std::string>(second),
              std::string("listen ") + net + " " + addr + ": bind: address already in use");
  }
}

TEST(UdpServing, LongReplyGoesOutWhole) {
  Running server(Open("udp4", "127.0.0.1:0"), AnswerA());
  Fd client = Client(AF_INET, SOCK_DGRAM);
  socklen_t length;
  sockaddr_storage to = Loopback(AF_INET, server.port(), length);
  auto reply = Exchange(client.fd, to, length, Wire(QueryWithId("wide.", 4)));
  ASSERT_TRUE(reply);
  // The 2000 bytes of records are well over the classic 512-byte UDP limit, and the query made no
  // EDNS offer of its own, yet nothing is cut and TC stays clear.
  EXPECT_FALSE(reply->message.header.tc);
  EXPECT_EQ(reply->message.answer.size(), 8u);
}

// A burst that arrives before any worker reads is held by the socket and answered whole; the
// kernel's default receive buffer holds only a few hundred such queries.
TEST(UdpServing, BurstBeforeServingIsAnsweredWhole) {
  // SO_RCVBUFFORCE, used for the client below, needs the network administration privilege; without
  // it the buffer stays under the system's cap and the count at the end would depend on the
  // machine.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to pass the system's receive buffer cap";
  constexpr int kBurst = 3000;
  // The port is bound from here on, but nothing reads it until the server is built after the
  // burst.
  Listener listener = Open("udp4", "127.0.0.1:0");
  Fd client = Client(AF_INET, SOCK_DGRAM);
  // 16 MiB, so that the client's own socket does not drop replies that arrive faster than the test
  // reads them.
  const int client_buffer = 16 << 20;
  setsockopt(client.fd, SOL_SOCKET, SO_RCVBUFFORCE, &client_buffer, sizeof client_buffer);
  socklen_t length;
  sockaddr_storage to = Loopback(AF_INET, listener.port, length);
  const std::vector<uint8_t> query = Wire(QueryWithId("www.example.com.", 7));
  // The whole burst is sent before a worker exists, so all 3000 queries have to fit in the
  // listener's receive buffer.
  for (int i = 0; i < kBurst; ++i) {
    ASSERT_EQ(
        sendto(client.fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), length),
        static_cast<ssize_t>(query.size()));
  }
  Running server(std::move(listener), AnswerA());
  std::vector<uint8_t> buffer(512);
  int replies = 0;
  while (replies < kBurst && recv(client.fd, buffer.data(), buffer.size(), 0) > 0) ++replies;
  // The loop above stops at the full count or at the first read that times out, so a lost query
  // leaves a smaller number here.
  EXPECT_EQ(replies, kBurst);
}

TEST(UdpServing, LongDatagramIsCutTo512Bytes) {
  Running server(Open("udp4", "127.0.0.1:0"), AnswerA());
  dnswire::Message query = QueryWithId("example.com.", 3);
  // Header and question take 29 bytes (12, 13 for the name, 4 for type and class), so a cut at 512
  // falls inside this record's 560 bytes of data. The question stays readable and is sent back
  // with the FORMERR.
  query.additional.push_back(testing::MakeRecord(
      "example.com.", dnswire::kTypeTXT, dnswire::kClassIN, 0, std::vector<uint8_t>(560, 'x')));
  Fd client = Client(AF_INET, SOCK_DGRAM);
  socklen_t length;
  sockaddr_storage to = Loopback(AF_INET, server.port(), length);
  auto reply = Exchange(client.fd, to, length, Wire(query));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->message.header.id, 3);
  EXPECT_EQ(reply->message.header.rcode, dnswire::kRcodeFormErr);
  ASSERT_EQ(reply->message.question.size(), 1u);
  EXPECT_EQ(reply->message.question[0].name, "example.com.");
}

// DNS over TCP puts a two-byte length, high byte first, ahead of each message: 300 bytes give 1
// and 44. The message must not exceed 65535 bytes, as higher bits of the size are dropped. An
// empty message becomes two zero bytes.
std::vector<uint8_t> Framed(const std::vector<uint8_t>& message) {
  std::vector<uint8_t> frame{static_cast<uint8_t>(message.size() >> 8),
                             static_cast<uint8_t>(message.size())};
  frame.insert(frame.end(), message.begin(), message.end());
  return frame;
}

// TCP may deliver a frame in pieces, so MSG_WAITALL is used to collect the whole length and then
// the whole body. A closed connection, a timeout partway or a body that does not decode gives an
// empty result.
std::optional<dnswire::Message> ReadReply(int fd) {
  uint8_t length[2];
  if (recv(fd, length, 2, MSG_WAITALL) != 2) return std::nullopt;
  std::vector<uint8_t> wire(size_t{length[0]} << 8 | length[1]);
  if (recv(fd, wire.data(), wire.size(), MSG_WAITALL) != static_cast<ssize_t>(wire.size())) {
    return std::nullopt;
  }
  dnswire::Message message;
  if (dnswire::Decode(wire, message) != dnswire::DecodeError::kNone) return std::nullopt;
  return message;
}

TEST(TcpServing, AnswersMessagesOfOneConnectionInOrder) {
  Running server(Open("tcp", "127.0.0.1:0"), AnswerA());
  Fd client = Client(AF_INET, SOCK_STREAM);
  socklen_t length;
  sockaddr_storage to = Loopback(AF_INET, server.port(), length);
  ASSERT_EQ(connect(client.fd, reinterpret_cast<sockaddr*>(&to), length), 0);
  // A zero-length message and a failing handler's query get no reply; the connection goes on.
  std::vector<uint8_t> stream = Framed(Wire(QueryWithId("a.example.", 10)));
  // The ids are sent as 10, 11, 13, 12, with the empty message after the first. Being out of
  // numeric order, they show that replies follow arrival and not id.
  for (const auto& message :
       {std::vector<uint8_t>{}, Wire(QueryWithId("boom.", 11)), Wire(QueryWithId("huge.", 13)),
        Wire(QueryWithId("b.example.", 12))}) {
    std::vector<uint8_t> frame = Framed(message);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  // All frames go out in one call, so several messages can be waiting while the server is still
  // busy with the first.
  ASSERT_EQ(send(client.fd, stream.data(), stream.size(), 0), static_cast<ssize_t>(stream.size()));
  // A reply over 65535 bytes is not written: its handler's SERVFAIL comes in its place.
  for (auto [id, rcode] : {std::pair<uint16_t, uint8_t>{10, dnswire::kRcodeSuccess},
                           {13, dnswire::kRcodeServFail},
                           {12, dnswire::kRcodeSuccess}}) {
    auto reply = ReadReply(client.fd);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.id, id);
    EXPECT_EQ(reply->header.rcode, rcode);
    // The handler clears the answers before its SERVFAIL, so that reply carries none.
    EXPECT_EQ(reply->answer.size(), rcode == dnswire::kRcodeSuccess ? 1u : 0u);
  }
}

// What the handlers pass to the line sink: whole lines, each there before its reply arrives.
class LineLog {
 public:
  // The returned sink points back at this object, which therefore has to outlive the server that
  // calls it. Calls can come from more than one worker thread, hence the lock.
  LineSink Sink() {
    return [this](std::string_view lines) {
      std::lock_guard lock(mu_);
      text_.append(lines);
      // Once false it stays false, so a single empty or unfinished piece is still visible at the
      // end. One call may carry several lines; what counts is that it ends with a newline.
      whole_ = whole_ && !lines.empty() && lines.back() == '\n';
    };
  }
  bool Holds(std::string_view line) {
    std::lock_guard lock(mu_);
    return text_.find(line) != std::string::npos;
  }
  bool Whole() {
    std::lock_guard lock(mu_);
    return whole_;
  }

 private:
  // Guards text_ and whole_, which the workers write while the test thread reads them.
  std::mutex mu_;
  std::string text_;
  bool whole_ = true;
};

// The newline ends the number, so a search for query 1 does not find query 10 in the log.
std::string Line(uint16_t id) { return "query " + std::to_string(id) + "\n"; }

// Writes the query's line, then answers.
HandlerFunc LineThenAnswer() {
  // The inner handler is held by the closure, and the coroutine reaches it there, so the closure
  // must stay alive until the answer is done.
  return [answer = AnswerA()](ResponseWriter& w,
                              const dnswire::Message& request) -> boost::asio::awaitable<void> {
    w.WriteLine(Line(request.header.id));
    co_await answer(w, request);
  };
}

TEST(LineSink, EveryLineReachesTheSinkBeforeItsReplyOverUdpAndTcp) {
  constexpr uint16_t kQueries = 40;
  for (const char* net : {"udp4", "tcp4"}) {
    SCOPED_TRACE(net);
    // Declared before the server, because the sink is called until the server has stopped.
    LineLog log;
    Running server(Open(net, "127.0.0.1:0"), LineThenAnswer(), 2, log.Sink());
    const bool udp = net[0] == 'u';
    Fd client = Client(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM);
    socklen_t length;
    sockaddr_storage to = Loopback(AF_INET, server.port(), length);
    if (!udp) {
      ASSERT_EQ(connect(client.fd, reinterpret_cast<sockaddr*>(&to), length), 0);
    }
    // All queries at once, so that UDP answers them in batches.
    for (uint16_t id = 1; id <= kQueries; ++id) {
      std::vector<uint8_t> wire = Wire(QueryWithId("a.example.", id));
      if (!udp) wire = Framed(wire);
      // The TCP socket is already connected and needs no destination, so the address length is 0
      // there.
      ASSERT_EQ(sendto(client.fd, wire.data(), wire.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       udp ? length : 0),
                static_cast<ssize_t>(wire.size()));
    }
    // Counts replies and takes the id from each one, as two workers may answer UDP queries in any
    // order.
    for (uint16_t i = 0; i < kQueries; ++i) {
      std::optional<dnswire::Message> reply;
      if (udp) {
        std::vector<uint8_t> buffer(512);
        const ssize_t n = recv(client.fd, buffer.data(), buffer.size(), 0);
        ASSERT_GT(n, 0);
        buffer.resize(static_cast<size_t>(n));
        reply.emplace();
        ASSERT_EQ(dnswire::Decode(buffer, *reply), dnswire::DecodeError::kNone);
      } else {
        reply = ReadReply(client.fd);
      }
      ASSERT_TRUE(reply);
      // Checked as soon as the reply is in: a line that is written later, for example at the end
      // of a batch, would be missing at this moment.
      EXPECT_TRUE(log.Holds(Line(reply->header.id)))
          << "no line before the reply of " << reply->header.id;
    }
    EXPECT_TRUE(log.Whole());
  }
}

TEST(TcpServing, LongRepliesToASlowReaderArriveWholeAndInOrder) {
  Running server(Open("tcp", "127.0.0.1:0"), AnswerA());
  Fd client = Client(AF_INET, SOCK_STREAM);
  // A small receive window and nothing read for a while: 64 long replies (4 MB) fill the
  // server's send buffer, so that some reply is written in part and its rest must follow once
  // the client reads.
  int small = 2048;
  setsockopt(client.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  socklen_t length;
  sockaddr_storage to = Loopback(AF_INET, server.port(), length);
  ASSERT_EQ(connect(client.fd, reinterpret_cast<sockaddr*>(&to), length), 0);
  constexpr uint16_t kLong = 64;
  std::vector<uint8_t> stream;
  for (uint16_t id = 0; id <= kLong; ++id) {
    std::vector<uint8_t> frame = Framed(Wire(QueryWithId(id < kLong ? "big." : "a.example.", id)));
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  ASSERT_EQ(send(client.fd, stream.data(), stream.size(), 0), static_cast<ssize_t>(stream.size()));
  // Nothing is read until the server has accepted the connection and its send buffer is full,
  // so its next write is cut short.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int server_end = -1;
  while ((server_end < 0 || Writable(server_end)) && std::chrono::steady_clock::now() < guard) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (server_end < 0) server_end = ServerEnd(client.fd);
  }
  ASSERT_GE(server_end, 0) << "the server never accepted the connection";
  ASSERT_FALSE(Writable(server_end)) << "the server's send buffer never filled";
  for (uint16_t id = 0; id <= kLong; ++id) {
    auto reply = ReadReply(client.fd);
    ASSERT_TRUE(reply) << "reply " << id;
    EXPECT_EQ(reply->header.id, id);
    EXPECT_EQ(reply->answer.size(), id < kLong ? 240u : 1u);
  }
}

// text is compared as a whole, so a change in wording or punctuation fails the case.
struct OpenFailureCase {
  const char* net;
  const char* addr;
  const char* text;
};

class OpenFailureTest : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(OpenFailureTest, Text) {
  auto opened = OpenListener(GetParam().net, GetParam().addr);
  ASSERT_TRUE(std::holds_alternative<std::string>(opened));
  EXPECT_EQ(std::get<std::string>(opened), GetParam().text);
}

// The network is judged before the address, and its name is case-sensitive: "UDP" is unknown. The
// TLS networks are known but refused for want of a certificate. Port 65536 is one past the
// largest, an IPv6 address is reported without its brackets, and a host name such as localhost is
// not resolved but rejected.
INSTANTIATE_TEST_SUITE_P(
    Networks, OpenFailureTest,
    ::testing::Values(
        OpenFailureCase{"UDP", ":53", "dns: bad network"},
        OpenFailureCase{"", ":53", "dns: bad network"},
        OpenFailureCase{"unix", ":53", "dns: bad network"},
        OpenFailureCase{"tcp-tls", ":53",
                        "dns: neither Certificates nor GetCertificate set in Config"},
        OpenFailureCase{"tcp4-tls", ":53",
                        "dns: neither Certificates nor GetCertificate set in Config"},
        OpenFailureCase{"tcp6-tls", ":53",
                        "dns: neither Certificates nor GetCertificate set in Config"},
        OpenFailureCase{"udp", "127.0.0.1:65536", "listen udp 127.0.0.1:65536: invalid port 65536"},
        OpenFailureCase{"tcp", ":-1", "listen tcp :-1: invalid port -1"},
        OpenFailureCase{"udp4", "[::1]:0", "listen udp4 [::1]:0: non-IPv4 address ::1"},
        OpenFailureCase{"tcp6", "127.0.0.1:0",
                        "listen tcp6 127.0.0.1:0: non-IPv6 address 127.0.0.1"},
        OpenFailureCase{"udp", "localhost:0",
                        "listen udp localhost:0: invalid IP address localhost"},
        OpenFailureCase{"tcp", "noport", "listen tcp noport: missing port in address noport"}));

// Holds a loopback port of `type`, listening for TCP.
Fd TakePort(int type, uint16_t& port) {
  // Binds to port 0 and asks the system which port it gave. The port stays taken for as long as
  // the caller keeps the returned descriptor.
  Fd taken(socket(AF_INET, type, 0));
  socklen_t length;
  sockaddr_storage address = Loopback(AF_INET, 0, length);
  bind(taken.fd, reinterpret_cast<sockaddr*>(&address), length);
  if (type == SOCK_STREAM) listen(taken.fd, 1);
  getsockname(taken.fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
  return taken;
}

TEST(ListenAndServe, PortInUse) {
  for (auto [net, type] : {std::pair{"udp", SOCK_DGRAM}, std::pair{"tcp", SOCK_STREAM}}) {
    uint16_t port;
    Fd taken = TakePort(type, port);
    Server server;
    server.Addr = "127.0.0.1:" + std::to_string(port);
    server.net = net;
    server.handler = AnswerA();
    EXPECT_EQ(server.ListenAndServe(),
              std::string("listen ") + net + " " + server.Addr + ": bind: address already in use");
  }
}

TEST(ListenAndServe, BadNetworkAndAgain) {
  Server server;
  server.Addr = ":53";
  server.net = "unix";
  EXPECT_EQ(server.ListenAndServe(), "dns: bad network");
  // A server that failed to start is not running, so a second try gets the same text.
  EXPECT_EQ(server.ListenAndServe(), "dns: bad network");
}

}  // namespace
}  // namespace dnsserver
