// Publishing new answers while a real server answers from them: every answer comes from one
// published generation, a client never sees an older one than it saw before, and the previous
// answers are freed only once no worker reads them (ASan and TSan check that part).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "dns/dns.hpp"
#include "dnswire/message.hpp"

namespace {

constexpr int kGenerations = 60;
constexpr int kClients = 4;

uint16_t FreeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  close(fd);
  return ntohs(address.sin_port);
}

std::unique_ptr<dns::Answers> Generation(int n) {
  auto answers = std::make_unique<dns::Answers>();
  answers->Records.TypeA.emplace("www.example.test", "10.0.0." + std::to_string(n));
  return answers;
}

// A client on its own socket: the last byte of each answer's address, or -1 without one.
class Client {
 public:
  explicit Client(uint16_t port) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    timeval timeout{2, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  }
  ~Client() { close(fd_); }

  int Ask() {
    dnswire::Message query;
    query.header.id = ++id_;
    query.question.push_back({"www.example.test.", dnswire::kTypeA, dnswire::kClassIN});
    std::vector<uint8_t> wire;
    EXPECT_TRUE(dnswire::Encode(query, wire));
    for (int attempt = 0; attempt < 5; ++attempt) {
      (void)send(fd_, wire.data(), wire.size(), 0);
      uint8_t reply[512];
      const ssize_t n = recv(fd_, reply, sizeof reply, 0);
      if (n <= 0) continue;  // lost on a busy machine: asked again
      dnswire::Message message;
      if (dnswire::Decode({reply, static_cast<size_t>(n)}, message) != dnswire::DecodeError{} ||
          message.answer.size() != 1 || message.answer[0].rdata.size() != 4) {
        return -1;
      }
      return message.answer[0].rdata[3];
    }
    return -1;
  }

 private:
  int fd_;
  uint16_t id_ = 0;
};

TEST(Publish, EveryAnswerFromOneGenerationNeverAnOlderOne) {
  // The server runs until the process ends: the DNS it answers from is never destroyed.
  auto* d = new dns::DNS();
  d->Config.store = std::make_shared<confstore::Store>();
  d->ServerInit();
  const uint16_t port = FreeUdpPort();
  d->Server.server->Addr = "127.0.0.1:" + std::to_string(port);
  d->Server.server->net = "udp";
  d->Server.server->lines = nullptr;
  d->MuxInit();
  d->Server.server->handler = [d](dnsserver::ResponseWriter& w, const dnswire::Message& request) {
    return d->Mux.ServeDNS(w, request);
  };
  d->Live.store(Generation(0).release());
  std::promise<void> bound;
  d->Server.server->notify_started = [&bound] { bound.set_value(); };
  std::thread([d] { d->Server.server->ListenAndServe(); }).detach();
  bound.get_future().wait();
  Client probe(port);
  ASSERT_EQ(probe.Ask(), 0);

  std::atomic<int> published{0};
  std::vector<std::thread> clients;
  std::vector<std::string> problems(kClients);
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      Client client(port);
      int seen = 0;
      while (seen < kGenerations) {
        const int floor = published.load();  // published before this question left
        const int got = client.Ask();
        if (got < floor || got < seen || got > kGenerations) {
          problems[c] = "answer " + std::to_string(got) + " after " + std::to_string(seen) +
                        ", with " + std::to_string(floor) + " published";
          return;
        }
        seen = got;
      }
    });
  }
  for (int n = 1; n <= kGenerations; ++n) {
    dns::Publish(*d, Generation(n));
    published.store(n);
  }
  for (auto& client : clients) client.join();
  for (const std::string& problem : problems) EXPECT_EQ(problem, "");
  EXPECT_EQ(probe.Ask(), kGenerations);
}

TEST(Publish, WithoutServingTheAnswersAreReplacedAtOnce) {
  dns::DNS d;
  d.Config.store = std::make_shared<confstore::Store>();
  d.ServerInit();  // never serving: no worker to wait for
  d.Live.store(Generation(1).release());
  dns::Publish(d, Generation(2));
  EXPECT_EQ(d.Now().Records.TypeA.find("www.example.test")->second.text, "10.0.0.2");
  dns::Publish(d, nullptr);  // hands the last back, for the leak checker
}

}  // namespace
