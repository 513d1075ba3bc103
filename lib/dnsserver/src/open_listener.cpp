// Network texts, listen addresses and the socket calls that open a listener.
#include <arpa/inet.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "dnsserver/listener.hpp"
#include "netutil/dns_networks.hpp"
#include "netutil/netutil.hpp"

namespace dnsserver {
namespace {

// The socket address to bind and how to open the socket for it.
struct Endpoint {
  sockaddr_storage address{};
  socklen_t length = 0;
  bool v6only = false;
  bool ipv4_fallback = false;  // a dual-stack wildcard that may fall back to IPv4 alone
};

void SetV4(Endpoint& endpoint, const in_addr& ip, uint16_t port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr = ip;
  std::memcpy(&endpoint.address, &sin, sizeof sin);
  endpoint.length = sizeof sin;
}

void SetV6(Endpoint& endpoint, const in6_addr& ip, uint16_t port) {
  sockaddr_in6 sin6{};
  sin6.sin6_family = AF_INET6;
  sin6.sin6_port = htons(port);
  sin6.sin6_addr = ip;
  std::memcpy(&endpoint.address, &sin6, sizeof sin6);
  endpoint.length = sizeof sin6;
}

// Fills `endpoint` for a host literal (or "" for every local address); the reason on failure.
std::optional<std::string> ResolveEndpoint(netutil::DnsFamilies families, std::string_view host,
                                           uint16_t port, Endpoint& endpoint) {
  in_addr ip4{};
  in6_addr ip6{};
  const std::string host_text(host);
  if (host.empty()) {
    if (families == netutil::DnsFamilies::kV4) {
      ip4.s_addr = htonl(INADDR_ANY);
      SetV4(endpoint, ip4, port);
    } else {
      SetV6(endpoint, in6addr_any, port);
      endpoint.v6only = families == netutil::DnsFamilies::kV6;
      endpoint.ipv4_fallback = families == netutil::DnsFamilies::kBoth;
    }
    return std::nullopt;
  }
  if (inet_pton(AF_INET, host_text.c_str(), &ip4) == 1) {
    if (families == netutil::DnsFamilies::kV6) return "non-IPv6 address " + host_text;
    SetV4(endpoint, ip4, port);
    return std::nullopt;
  }
  if (inet_pton(AF_INET6, host_text.c_str(), &ip6) == 1) {
    if (families == netutil::DnsFamilies::kV4) return "non-IPv4 address " + host_text;
    SetV6(endpoint, ip6, port);
    endpoint.v6only = families == netutil::DnsFamilies::kV6;
    return std::nullopt;
  }
  return "invalid IP address " + host_text;
}

// "host:port" of the address that `fd` is bound to.
Listener Describe(Listener listener) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(listener.fd, reinterpret_cast<sockaddr*>(&bound), &length);
  char text[INET6_ADDRSTRLEN] = "";
  if (bound.ss_family == AF_INET) {
    const auto& sin = reinterpret_cast<const sockaddr_in&>(bound);
    inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text);
    listener.port = ntohs(sin.sin_port);
  } else {
    const auto& sin6 = reinterpret_cast<const sockaddr_in6&>(bound);
    inet_ntop(AF_INET6, &sin6.sin6_addr, text, sizeof text);
    listener.port = ntohs(sin6.sin6_port);
  }
  listener.local = netutil::JoinHostPort(text, std::to_string(listener.port));
  return listener;
}

int SetOption(int fd, int level, int name, int value) {
  return setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : errno;
}

// Asks for each datagram's destination address; fails only when neither family can have it.
int RequestPacketInfo(int fd) {
  int v4 = SetOption(fd, IPPROTO_IP, IP_PKTINFO, 1);
  int v6 = SetOption(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1);
  return v4 != 0 && v6 != 0 ? v4 : 0;
}

// Room for a burst of queries while the workers are busy (or not scheduled): the kernel's
// default of about 200 KiB holds only a few milliseconds of queries at full rate. The forced
// form passes the system's cap where the process may (root, CAP_NET_ADMIN); otherwise the
// capped size is taken. Failing both leaves the default, as serving works with it.
constexpr int kUdpReceiveBuffer = 8 << 20;

void EnlargeReceiveBuffer(int fd) {
  if (SetOption(fd, SOL_SOCKET, SO_RCVBUFFORCE, kUdpReceiveBuffer) != 0) {
    SetOption(fd, SOL_SOCKET, SO_RCVBUF, kUdpReceiveBuffer);
  }
}

class Opener {
 public:
  Opener(std::string_view net, std::string_view addr) : net_(net), addr_(addr) {}

  std::variant<Listener, std::string> Open(Transport transport, Endpoint endpoint) {
    if (transport == Transport::kUdp) {
      // Each worker gets a socket of its own in one SO_REUSEPORT group (see OpenSibling). A
      // first bind without SO_REUSEPORT keeps the port exclusive: a port held by anyone,
      // another yamldns included, fails here as it would without the group; for port 0 it
      // also picks the port, which the group then takes at once.
      auto probe = Bind(transport, endpoint, /*probe=*/true);
      if (auto* failure = std::get_if<std::string>(&probe)) return *failure;
      const int probe_fd = std::get<int>(probe);
      sockaddr_storage bound{};
      socklen_t length = sizeof bound;
      getsockname(probe_fd, reinterpret_cast<sockaddr*>(&bound), &length);
      close(probe_fd);
      std::memcpy(&endpoint.address, &bound, length);
      endpoint.length = length;
      endpoint.ipv4_fallback = false;
    }
    auto bound = Bind(transport, endpoint, /*probe=*/false);
    if (auto* failure = std::get_if<std::string>(&bound)) return *failure;
    Listener listener{
        transport, endpoint.address.ss_family, std::get<int>(bound), std::string(net_), {}, 0};
    return Describe(std::move(listener));
  }

  // A socket bound to `endpoint` and set up for `transport`, a UDP one as a member of the port's
  // group; a probe is only bound, alone. `endpoint` becomes IPv4 when a host without IPv6 falls
  // back to it.
  std::variant<int, std::string> Bind(Transport transport, Endpoint& endpoint, bool probe) {
    const int type =
        (transport == Transport::kUdp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC;
    int fd = socket(endpoint.address.ss_family, type, 0);
    if (fd < 0 && errno == EAFNOSUPPORT && endpoint.ipv4_fallback) {
      // A host without IPv6 serves IPv4 alone.
      in_addr any{htonl(INADDR_ANY)};
      SetV4(endpoint, any, ntohs(reinterpret_cast<sockaddr_in6&>(endpoint.address).sin6_port));
      fd = socket(AF_INET, type, 0);
    }
    if (fd < 0) return Fail("socket", errno);
    int err = 0;
    if (endpoint.address.ss_family == AF_INET6 &&
        (err = SetOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, endpoint.v6only ? 1 : 0)) != 0) {
      return Fail(fd, "setsockopt", err);
    }
    if (transport == Transport::kTcp && (err = SetOption(fd, SOL_SOCKET, SO_REUSEADDR, 1)) != 0) {
      return Fail(fd, "setsockopt", err);
    }
    const bool udp = transport == Transport::kUdp;
    if (udp && !probe && (err = SetOption(fd, SOL_SOCKET, SO_REUSEPORT, 1)) != 0) {
      return Fail(fd, "setsockopt", err);
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&endpoint.address), endpoint.length) != 0) {
      return Fail(fd, "bind", errno);
    }
    if (transport == Transport::kTcp && listen(fd, SOMAXCONN) != 0) {
      return Fail(fd, "listen", errno);
    }
    if (udp && !probe) {
      if ((err = RequestPacketInfo(fd)) != 0) return Fail(fd, "setsockopt", err);
      EnlargeReceiveBuffer(fd);
    }
    return fd;
  }

  std::string Fail(std::string_view syscall, int err) const {
    return netutil::OpError("listen", net_, addr_, syscall, netutil::ErrnoText(err));
  }
  std::string Fail(int fd, std::string_view syscall, int err) const {
    close(fd);
    return Fail(syscall, err);
  }
  std::string Fail(std::string_view reason) const {
    return netutil::OpError("listen", net_, addr_, "", reason);
  }

 private:
  std::string_view net_;
  std::string_view addr_;
};

}  // namespace

std::variant<Listener, std::string> OpenListener(std::string_view net, std::string_view addr) {
  // The TLS networks are known names, but this server has no TLS settings at all: they are
  // refused with the facility's text for a TLS listener without any certificate.
  if (net == "tcp-tls" || net == "tcp4-tls" || net == "tcp6-tls") {
    return std::string("dns: neither Certificates nor GetCertificate set in Config");
  }
  const std::optional<netutil::DnsNetwork> network = netutil::FindDnsNetwork(net);
  if (!network) return std::string("dns: bad network");
  if (addr.empty()) addr = ":53";
  Opener opener(net, addr);
  std::string error;
  std::optional<netutil::HostPort> host_port = netutil::SplitHostPort(addr, &error);
  if (!host_port) return opener.Fail(error);
  std::optional<uint16_t> port = netutil::ParsePort(host_port->port);
  if (!port) return opener.Fail("invalid port " + host_port->port);
  Endpoint endpoint;
  if (auto reason = ResolveEndpoint(network->families, host_port->host, *port, endpoint)) {
    return opener.Fail(*reason);
  }
  return opener.Open(network->stream ? Transport::kTcp : Transport::kUdp, endpoint);
}

std::variant<int, std::string> OpenSibling(const Listener& listener) {
  Endpoint endpoint;
  endpoint.length = sizeof endpoint.address;
  if (getsockname(listener.fd, reinterpret_cast<sockaddr*>(&endpoint.address), &endpoint.length) !=
      0) {
    return Opener(listener.net, listener.local).Fail("getsockname", errno);
  }
  if (endpoint.address.ss_family == AF_INET6) {
    int v6only = 0;
    socklen_t size = sizeof v6only;
    getsockopt(listener.fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &size);
    endpoint.v6only = v6only != 0;
  }
  return Opener(listener.net, listener.local).Bind(Transport::kUdp, endpoint, /*probe=*/false);
}

// The kernel's default spreads by peer address and port, so a few busy clients can load one
// worker and leave another idle. The message ID differs from query to query, so spreading by
// it shares the load out evenly, one busy client's too. The program sees the UDP payload; a
// datagram too short to hold an ID goes to the first socket.
bool SpreadByMessageId(const Listener& listener, unsigned sockets) {
  if (sockets < 2) return true;
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 0),         // the message ID
      BPF_STMT(BPF_ALU | BPF_MOD | BPF_K, sockets),  // its socket's index in the group
      BPF_STMT(BPF_RET | BPF_A, 0),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
  return setsockopt(listener.fd, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) ==
         0;
}

}  // namespace dnsserver
