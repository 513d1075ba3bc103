// What the daemon tells the service manager (STATUS=, READY=1, STOPPING=1, caught on a socket
// named by NOTIFY_SOCKET) and the monitor's /ready, as the listeners bind and fail. The state
// is the process's own, so each story runs in a child process of its own.
#include "readiness.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace readiness {
namespace {

// A datagram socket standing in for the service manager, named in NOTIFY_SOCKET.
class Manager {
 public:
  Manager() {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract name: nothing on disk to clean up.
    const std::string name = "yamldns-readiness-test-" + std::to_string(getpid());
    name.copy(address.sun_path + 1, sizeof address.sun_path - 2);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
    setenv("NOTIFY_SOCKET", ("@" + name).c_str(), 1);
  }
  ~Manager() { close(fd_); }

  // What came since the last call, one message a line of the result; sd_notify has sent it
  // before it returns, so nothing is waited for.
  std::string Told() {
    std::string all;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
      all += (all.empty() ? "" : "|") + std::string(buffer, static_cast<size_t>(n));
    }
    return all;
  }

 private:
  int fd_ = -1;
};

// A server that never runs: only its description and its two callbacks are used.
struct Described : dnsserver::Server {
  Described(std::string addr, std::string network) {
    Addr = std::move(addr);
    net = std::move(network);
  }
};

void ExpectVerdict(bool ready, const std::string& reason) {
  const Verdict verdict = Current();
  EXPECT_EQ(verdict.ready, ready);
  EXPECT_EQ(verdict.reason, reason);
}

// Runs `story` in a child process, on a server described by `addr` and `network` that is
// watched for a manager (or, without one, for the monitor only); its failures are reported
// there, and fail the test here.
void InChild(const char* addr, const char* network,
             const std::function<void(Manager&, Described&)>& story, bool with_manager = true) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Manager manager;
    if (!with_manager) unsetenv("NOTIFY_SOCKET");
    Described server(addr, network);
    WatchDNS(server, /*for_monitor=*/!with_manager);
    story(manager, server);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the story failed (above)";
}

TEST(ReadinessTest, DnsFirstThenHttpThenAFailureThenTheInterrupt) {
  InChild(":5353", "udp", [](Manager& manager, Described& server) {
    ExpectVerdict(false, "DNS listener not bound yet");
    server.notify_started();
    EXPECT_EQ(manager.Told(), "");  // READY=1 waits for both listeners
    ExpectVerdict(false, "HTTP listener not bound yet");
    HttpBound(":80");
    EXPECT_EQ(manager.Told(), "READY=1\nSTATUS=Serving DNS on :5353 over udp and HTTP on :80");
    ExpectVerdict(true, "");
    server.notify_started();  // READY=1 goes once
    EXPECT_EQ(manager.Told(), "STATUS=Serving DNS on :5353 over udp and HTTP on :80");
    // A failure's text is one line, and it wins over what was bound.
    server.notify_failed("listen udp :5353: bind:\naddress already in use");
    EXPECT_EQ(manager.Told(),
              "STATUS=DNS listener failed: listen udp :5353: bind: address already in use; "
              "serving HTTP on :80");
    ExpectVerdict(false, "listen udp :5353: bind: address already in use");
    // The interrupt wins over everything.
    Stopping();
    EXPECT_EQ(manager.Told(), "STOPPING=1");
    ExpectVerdict(false, "shutting down");
  });
}

TEST(ReadinessTest, HttpFirstThenADnsFailure) {
  InChild(":53", "tcp", [](Manager& manager, Described& server) {
    HttpBound(":80");
    EXPECT_EQ(manager.Told(), "");
    ExpectVerdict(false, "DNS listener not bound yet");  // named before HTTP's state
    server.notify_failed("dns: bad network");
    EXPECT_EQ(manager.Told(), "STATUS=DNS listener failed: dns: bad network; serving HTTP on :80");
    ExpectVerdict(false, "dns: bad network");
  });
}

// Before HTTP is bound, a failure's status names nothing served.
TEST(ReadinessTest, DnsFailureBeforeHttp) {
  InChild(":53", "udp", [](Manager& manager, Described& server) {
    server.notify_failed("listen udp :53: bind: permission denied");
    EXPECT_EQ(manager.Told(),
              "STATUS=DNS listener failed: listen udp :53: bind: permission denied");
    HttpBound(":80");
    EXPECT_EQ(manager.Told(),
              "STATUS=DNS listener failed: listen udp :53: bind: permission denied; serving HTTP "
              "on :80");
    ExpectVerdict(false, "listen udp :53: bind: permission denied");
  });
}

// Port 0: both bound and READY=1 told, but /ready refuses a port nobody can find.
TEST(ReadinessTest, PortTheSystemChose) {
  InChild("127.0.0.1:0", "udp", [](Manager& manager, Described& server) {
    server.notify_started();
    ExpectVerdict(false, "HTTP listener not bound yet");
    HttpBound(":80");
    EXPECT_EQ(manager.Told(),
              "READY=1\nSTATUS=Serving DNS on 127.0.0.1:0 over udp and HTTP on :80");
    ExpectVerdict(false, "DNS listens on a port the system chose");
  });
}

// Without a manager, the monitor's verdict is kept all the same and nothing is sent.
TEST(ReadinessTest, ForTheMonitorAlone) {
  InChild(
      ":53", "udp",
      [](Manager& manager, Described& server) {
        server.notify_started();
        HttpBound(":80");
        ExpectVerdict(true, "");
        Stopping();
        EXPECT_EQ(manager.Told(), "");
        ExpectVerdict(false, "shutting down");
      },
      /*with_manager=*/false);
}

}  // namespace
}  // namespace readiness
