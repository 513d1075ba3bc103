// What a service manager is told, read from a datagram socket of the test's own that
// NOTIFY_SOCKET names. The state is the process's: one sequence, in an executable of its own.
#include "readiness.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

class Manager {
 public:
  Manager() {
    char dir_template[] = "/tmp/readiness_test.XXXXXX";
    dir_ = mkdtemp(dir_template);
    path_ = dir_ + "/notify";
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const timeval hang_guard{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &hang_guard, sizeof hang_guard);
    setenv("NOTIFY_SOCKET", path_.c_str(), 1);
  }
  ~Manager() {
    unsetenv("NOTIFY_SOCKET");
    close(fd_);
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }

  // The next datagram, or "" when none came within the hang guard.
  std::string Next() {
    char buffer[4096];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
  }

 private:
  std::string dir_, path_;
  int fd_ = -1;
};

// The DNS listener fails before the HTTP one is bound: the status says so alone, then with the
// HTTP service once it is bound; no READY=1 ever; the interrupt outranks the failure.
TEST(Readiness, DnsFailureBeforeHttpThenHttpThenStopping) {
  Manager manager;
  dnsserver::Server server;
  server.Addr = ":5353";
  server.net = "udp";
  readiness::WatchDNS(server);
  server.notify_failed("listen udp :70000: invalid port 70000\nmore");  // one line to the manager
  const std::string failure = "DNS listener failed: listen udp :70000: invalid port 70000 more";
  EXPECT_EQ(manager.Next(), "STATUS=" + failure);
  readiness::Verdict verdict = readiness::Current();
  EXPECT_EQ(std::pair(verdict.ready, verdict.reason),
            std::pair(false, std::string("listen udp :70000: invalid port 70000 more")));

  readiness::HttpBound(":80");
  EXPECT_EQ(manager.Next(), "STATUS=" + failure + "; serving HTTP on :80");

  readiness::Stopping();
  EXPECT_EQ(manager.Next(), "STOPPING=1");
  verdict = readiness::Current();
  EXPECT_EQ(std::pair(verdict.ready, verdict.reason),
            std::pair(false, std::string("shutting down")));
}

}  // namespace
