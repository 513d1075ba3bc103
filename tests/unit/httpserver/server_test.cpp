// The server over real loopback sockets: request bytes in, reply bytes and connection state out.
#include "httpserver/server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "expect.hpp"
#include "httpserver/httpserver.hpp"
#include "session.hpp"

namespace httpserver {
namespace {

using namespace httpserver::testing;

// Runs a real server on a loopback port and talks to it through blocking client sockets. The
// fixture starts one server thread for its whole suite, and its tests open their own connections
// to it. Replies are compared byte for byte after masking the date, and then the connection is
// probed to see whether it still serves requests or has been closed. Waits for input in the client
// are bounded by this many milliseconds, so a missing reply fails a test instead of hanging it.
constexpr int kWaitMs = 5000;

// Owns one socket for its lifetime and closes it on destruction. A failed connect is only
// recorded, so a test that depends on the connection checks connected() first.
class Client {
 public:
  explicit Client(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // Port and address must be in network byte order.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { close(fd_); }
  bool connected() const { return connected_; }

  // Loops because send may take only part of the data. False means that the connection failed
  // before everything was handed over.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
      // and end the test process.
      ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Signals end of input to the server while leaving the read side open, so a reply could still be
  // received.
  void ShutdownWrite() { shutdown(fd_, SHUT_WR); }

  // Reads until `n` bytes have come, the peer closes, or a wait runs out.
  std::string Read(size_t n) {
    std::string data;
    char chunk[4096];
    while (data.size() < n && Wait()) {
      // Asking for no more than the missing bytes leaves anything beyond n in the socket, where
      // the next Read or PeerCloses will see it.
      ssize_t got = recv(fd_, chunk, std::min(sizeof chunk, n - data.size()), 0);
      if (got <= 0) break;
      data.append(chunk, static_cast<size_t>(got));
    }
    return data;
  }

  // Whether the peer ends the connection (EOF or reset) without sending more.
  bool PeerCloses() {
    char byte;
    // A timeout means the connection is still open, so it counts as not closed.
    if (!Wait()) return false;
    // Zero is an orderly end and a negative result covers a reset. A received byte means the
    // server sent more than expected.
    return recv(fd_, &byte, 1, 0) <= 0;
  }

 private:
  // poll also reports a hangup or an error here, so the following recv runs and finds the end of
  // the connection.
  bool Wait() {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, kWaitMs) == 1;
  }

  int fd_;
  bool connected_ = false;
};

// The length of a masked reply once its Date values are filled in.
size_t RealLength(const std::string& masked) {
  size_t n = masked.size();
  for (size_t at = masked.find("Date: *"); at != std::string::npos;
       at = masked.find("Date: *", at + 1)) {
    // The mask "*" is 1 character and a real date such as "Sun, 06 Nov 1994 08:49:37 GMT" is 29,
    // so each masked date adds 28.
    n += 28;
  }
  return n;
}

// Shares one router, server and thread among its tests. They are static because the suite-level
// setup and teardown are static too.
class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    router_ = new Router;
    router_->HandleFunc("/", [](ResponseWriter& w, const Request&) { w.Write(kHello); });
    server_ = new Server(*router_);
    // Port 0 lets the system choose a free port, which tests then read from Port(). Listening
    // comes before the thread starts, so clients can connect even if Serve has not yet run.
    ASSERT_EQ(server_->Listen("127.0.0.1:0"), "");
    thread_ = new std::thread([] { server_->Serve(); });
  }
  static void TearDownTestSuite() {
    // Serve has to return before join can finish, and the thread must be finished before the
    // server and then its router are deleted.
    server_->Stop();
    thread_->join();
    delete thread_;
    delete server_;
    delete router_;
  }

  static Router* router_;
  static Server* server_;
  static std::thread* thread_;
};

Router* ServerTest::router_ = nullptr;
Server* ServerTest::server_ = nullptr;
std::thread* ServerTest::thread_ = nullptr;

// One exchange: the bytes sent, the reply expected, and whether the same connection must answer
// another request afterwards.
struct Case {
  const char* name;
  std::string request;
  std::string reply;  // Date masked
  bool stays_open;
};

// Doubles as the follow-up request that proves a connection is still usable.
const std::string kGet = "GET / HTTP/1.1\r\nHost: example.com\r\n\r\n";

std::vector<Case> Cases() {
  // Hex 40001 is 262145 bytes, one more than 256 KiB. The declared lengths in the table sit on
  // both sides of the limit: 262143 keeps the connection open and 262144 closes it.
  std::string big_chunk = "40001\r\n" + std::string(0x40001, 'x') + "\r\n0\r\n\r\n";
  return {
      {"get_twice", kGet + kGet, Greeting() + Greeting(), true},
      {"head", "HEAD / HTTP/1.1\r\nHost: a\r\n\r\n", Greeting("1.1", "", true), true},
      {"post_with_body", "POST /any/path?x=1 HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello",
       Greeting(), true},
      {"delete", "DELETE / HTTP/1.1\r\nHost: other.example:8080\r\n\r\n", Greeting(), true},
      {"double_slash", "GET /a//b HTTP/1.1\r\nHost: a\r\n\r\n", Redirect("/a/b"), true},
      {"dot_dot_with_query", "GET /a/../b?x=1 HTTP/1.1\r\nHost: a\r\n\r\n", Redirect("/b?x=1"),
       true},
      {"trailing_slash", "GET /a/b/ HTTP/1.1\r\nHost: a\r\n\r\n", Greeting(), true},
      {"options_asterisk", "OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: *\r\n\r\n", true},
      {"get_asterisk", "GET * HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nDate: *\r\nContent-Length: 0\r\n\r\n",
       false},
      {"missing_host", "GET / HTTP/1.1\r\n\r\n",
       Detailed("400 Bad Request", "missing required Host header"), false},
      {"two_hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
       Plain("400 Bad Request", "400 Bad Request"), false},
      {"malformed_host", "GET / HTTP/1.1\r\nHost: exa<mple\r\n\r\n",
       Detailed("400 Bad Request", "malformed Host header"), false},
      {"bad_header_name", "GET / HTTP/1.1\r\nHost: a\r\nBad@Name: x\r\n\r\n",
       Detailed("400 Bad Request", "invalid header name"), false},
      {"bad_header_value", "GET / HTTP/1.1\r\nHost: a\r\nX-Test: a\x01z\r\n\r\n",
       Detailed("400 Bad Request", "invalid header value"), false},
      {"unparsable_line", "GET / HTTP/1.1\r\nHost: a\r\nno colon here\r\n\r\n",
       Plain("400 Bad Request", "400 Bad Request"), false},
      {"garbage_request_line", "hello\r\n\r\n", Plain("400 Bad Request", "400 Bad Request"), false},
      {"connect", "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n",
       Plain("400 Bad Request", "400 Bad Request"), false},
      {"http_2_0", "GET / HTTP/2.0\r\nHost: a\r\n\r\n",
       Detailed("505 HTTP Version Not Supported", "unsupported protocol version"), false},
      {"http2_preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
       Detailed("505 HTTP Version Not Supported", "unsupported protocol version"), false},
      {"unsupported_transfer_coding",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n",
       Plain("501 Not Implemented", "Unsupported transfer encoding"), false},
      {"expect_other", "GET / HTTP/1.1\r\nHost: a\r\nExpect: something\r\n\r\n",
       "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\nDate: *\r\n"
       "Content-Length: 0\r\n\r\n",
       false},
      {"expect_continue_with_body",
       "POST / HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
       Greeting("1.1", "close"), false},
      {"connection_close", "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
       Greeting("1.1", "close"), false},
      {"http_1_0", "GET / HTTP/1.0\r\n\r\n", Greeting("1.0"), false},
      {"http_1_0_keep_alive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       Greeting("1.0", "keep-alive"), true},
      {"large_declared_body",
       "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 262144\r\n\r\n" + std::string(1000, 'x'),
       Greeting("1.1", "close"), false},
      {"body_just_below_limit",
       "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 262143\r\n\r\n" + std::string(262143, 'x'),
       Greeting(), true},
      {"small_chunked_body",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       Greeting(), true},
      {"chunked_body_over_limit",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n" + big_chunk,
       Greeting("1.1", "close"), false},
      {"oversized_head",
       "GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(kMaxHeadBytes, 'a') + "\r\n\r\n",
       Plain("431 Request Header Fields Too Large", "431 Request Header Fields Too Large"), false},
  };
}

TEST_F(ServerTest, RepliesByteForByte) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Client client(server_->Port());
    ASSERT_TRUE(client.connected());
    // The result is not checked, because the server may answer and close before it has taken the
    // whole request. The reply decides the case.
    client.Send(c.request);
    // Reads exactly the expected length. Surplus bytes are caught by the next step, either in
    // front of the second greeting or as data where a close is expected.
    EXPECT_EQ(MaskDate(client.Read(RealLength(c.reply))), c.reply);
    if (c.stays_open) {
      ASSERT_TRUE(client.Send(kGet));
      EXPECT_EQ(MaskDate(client.Read(RealLength(Greeting()))), Greeting());
    } else {
      EXPECT_TRUE(client.PeerCloses());
    }
  }
}

// Covers a client that sends nothing, stops inside a header line, or stops before the blank line
// that ends the head.
TEST_F(ServerTest, ClientLeavingMidRequestGetsNoReply) {
  for (std::string partial : {"", "GET / HTTP/1.1\r\nHo", "GET / HTTP/1.1\r\nHost: a\r\n"}) {
    SCOPED_TRACE(partial);
    Client client(server_->Port());
    client.Send(partial);
    client.ShutdownWrite();
    // Asking for one byte is enough to notice any reply. An empty result also comes back when the
    // wait runs out, so this does not prove that the server closed.
    EXPECT_EQ(client.Read(1), "");
  }
}

TEST_F(ServerTest, ListenFailureNamesTheOperation) {
  // The fixture's server already holds this port, so binding it again must fail.
  std::string addr = "127.0.0.1:" + std::to_string(server_->Port());
  Router router;
  Server second(router);
  EXPECT_EQ(second.Listen(addr), "listen tcp " + addr + ": bind: address already in use");
  EXPECT_EQ(ListenAndServe(addr), "listen tcp " + addr + ": bind: address already in use");
  // An address without a port is refused before any bind, so the message has no address prefix.
  EXPECT_EQ(second.Listen("127.0.0.1"), "listen tcp: missing port in address 127.0.0.1");
}

// Listens without a host, on a server of its own, and connects once through each loopback family.
TEST(ServerDualStackTest, EveryLocalAddressTakesIpv4AndIpv6) {
  Router router;
  router.HandleFunc("/", [](ResponseWriter& w, const Request&) { w.Write(kHello); });
  Server server(router);
  ASSERT_EQ(server.Listen(":0"), "");
  std::thread serving([&] { server.Serve(); });
  for (int family : {AF_INET, AF_INET6}) {
    int fd = socket(family, SOCK_STREAM, 0);
    // Large enough and suitably aligned for either address family; length records the part that is
    // used.
    sockaddr_storage storage{};
    socklen_t length;
    if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
      v4->sin_family = AF_INET;
      v4->sin_port = htons(server.Port());
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *v4;
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(server.Port());
      v6->sin6_addr = in6addr_loopback;
      length = sizeof *v6;
    }
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0;
    if (family == AF_INET6 && !connected) {
      close(fd);
      continue;  // no IPv6 loopback here: the IPv4 case covers the fallback socket
    }
    ASSERT_TRUE(connected) << family;
    // HTTP/1.0 without keep-alive makes the server close after replying, which is what ends the
    // read loop below.
    std::string request = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::string reply;
    char chunk[512];
    for (ssize_t n; (n = recv(fd, chunk, sizeof chunk, 0)) > 0;) reply.append(chunk, n);
    close(fd);
    EXPECT_EQ(MaskDate(reply), Greeting("1.0")) << family;
  }
  // Stop must come before join, or join would wait for a Serve that does not return.
  server.Stop();
  serving.join();
}

}  // namespace
}  // namespace httpserver
