// What the destination-address control message costs the UDP serving path, away from the
// daemon's noise: one thread plays client and server over loopback, 32 queries a batch, and only
// the server's recvmmsg and sendmmsg are timed (thread CPU time, the loopback delivery into the
// client's socket included, as in the daemon). Forms, alternating round by round:
//   pktinfo    dual-stack [::] socket, IP_PKTINFO and IPV6_RECVPKTINFO, each reply sent with
//              the query's destination as its source (what the daemon does);
//   receive    the same socket and options, the replies sent without a control message;
//   dual       the same socket with no control messages either way;
//   one        an IPv4 socket bound to 127.0.0.1, no control messages (what the peers do).
// Prints the median, min and max nanoseconds per query of each form.
// The control messages are read and written by the server's own code (packet_info.cpp).
//   cmake --build --preset release --target pktinfo_cost && build/release/bench/pktinfo_cost [ROUNDS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "packet_info.hpp"

namespace {

constexpr unsigned kBatch = 32;
constexpr unsigned kBatchesPerRound = 4000;
constexpr uint16_t kPort = 5391;
constexpr size_t kControl = dnsserver::kControlSize;

enum class Form { kPktinfo, kReceiveOnly, kDual, kOne };
const char* Name(Form form) {
  switch (form) {
    case Form::kPktinfo:
      return "pktinfo";
    case Form::kReceiveOnly:
      return "receive";
    case Form::kDual:
      return "dual";
    case Form::kOne:
      return "one";
  }
  return "";
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::perror(what);
    std::exit(1);
  }
}

int Server(Form form) {
  int one = 1;
  if (form == Form::kOne) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(kPort);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    Check(bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0, "bind");
    return fd;
  }
  int fd = socket(AF_INET6, SOCK_DGRAM, 0);
  int zero = 0;
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (form == Form::kPktinfo || form == Form::kReceiveOnly) {
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &one, sizeof one);
  }
  sockaddr_in6 sin6{};
  sin6.sin6_family = AF_INET6;
  sin6.sin6_port = htons(kPort);
  sin6.sin6_addr = in6addr_any;
  Check(bind(fd, reinterpret_cast<sockaddr*>(&sin6), sizeof sin6) == 0, "bind");
  return fd;
}

int Client() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(kPort);
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Check(connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0, "connect");
  return fd;
}

double Now() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e9 + ts.tv_nsec;
}

// Nanoseconds of the server's CPU time per query over one round.
double Round(Form form) {
  int server = Server(form);
  int client = Client();
  std::array<std::array<unsigned char, 64>, kBatch> data{};
  std::array<sockaddr_storage, kBatch> peers{};
  std::array<iovec, kBatch> iov{};
  std::array<mmsghdr, kBatch> in{}, out{}, query{}, answer{};
  alignas(cmsghdr) static unsigned char control_in[kBatch][kControl];
  alignas(cmsghdr) static unsigned char control_out[kBatch][kControl];
  for (unsigned i = 0; i < kBatch; ++i) {
    iov[i] = {data[i].data(), data[i].size()};
    query[i].msg_hdr.msg_iov = &iov[i];
    query[i].msg_hdr.msg_iovlen = 1;
  }
  double spent = 0;
  for (unsigned b = 0; b < kBatchesPerRound; ++b) {
    for (unsigned i = 0; i < kBatch; ++i) query[i].msg_len = 0;
    Check(sendmmsg(client, query.data(), kBatch, 0) == static_cast<int>(kBatch), "sendmmsg");
    for (unsigned i = 0; i < kBatch; ++i) {
      msghdr& h = in[i].msg_hdr;
      h = {};
      h.msg_name = &peers[i];
      h.msg_namelen = sizeof peers[i];
      h.msg_iov = &iov[i];
      h.msg_iovlen = 1;
      if (form == Form::kPktinfo || form == Form::kReceiveOnly) {
        h.msg_control = control_in[i];
        h.msg_controllen = kControl;
      }
    }
    double start = Now();
    int got = 0;
    while (got < static_cast<int>(kBatch)) {
      int n = recvmmsg(server, in.data() + got, kBatch - got, 0, nullptr);
      Check(n > 0, "recvmmsg");
      got += n;
    }
    for (unsigned i = 0; i < kBatch; ++i) {
      msghdr& h = out[i].msg_hdr;
      h = {};
      h.msg_name = &peers[i];
      h.msg_namelen = in[i].msg_hdr.msg_namelen;
      h.msg_iov = &iov[i];
      h.msg_iovlen = 1;
      if (form == Form::kPktinfo) {
        h.msg_control = control_out[i];
        h.msg_controllen = dnsserver::WriteSource(dnsserver::ReadDestination(in[i].msg_hdr),
                                                  control_out[i]);
        if (h.msg_controllen == 0) h.msg_control = nullptr;
      }
    }
    Check(sendmmsg(server, out.data(), kBatch, 0) == static_cast<int>(kBatch), "sendmmsg reply");
    spent += Now() - start;
    for (unsigned i = 0; i < kBatch; ++i) {
      answer[i].msg_hdr = query[i].msg_hdr;
      answer[i].msg_len = 0;
    }
    got = 0;
    while (got < static_cast<int>(kBatch)) {
      int n = recvmmsg(client, answer.data() + got, kBatch - got, 0, nullptr);
      Check(n > 0, "recvmmsg answer");
      got += n;
    }
  }
  close(client);
  close(server);
  return spent / (kBatchesPerRound * kBatch);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const Form forms[] = {Form::kPktinfo, Form::kReceiveOnly, Form::kDual, Form::kOne};
  constexpr int kForms = 4;
  std::vector<double> ns[kForms];
  for (int r = 0; r < std::clamp(rounds, 1, 101); ++r) {
    for (int f = 0; f < kForms; ++f) ns[f].push_back(Round(forms[f]));
  }
  for (int f = 0; f < kForms; ++f) {
    std::sort(ns[f].begin(), ns[f].end());
    std::printf("%-8s median %6.0f ns per query (min %.0f, max %.0f)\n", Name(forms[f]),
                ns[f][ns[f].size() / 2], ns[f].front(), ns[f].back());
  }
}
