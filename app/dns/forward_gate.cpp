/*
 * Decides whether a query may be forwarded upstream. Refuse first applies the LoopRule, which
 * compares the sender with the exchanges in flight and with the upstream's address, and only then
 * takes a place from LookupPlaces. Worker threads share the place count and the log timers, which
 * are atomics; each LogEvery keeps repeated refusals from flooding the log.
 */
#include "dns/forward_gate.hpp"

#include <netinet/in.h>

#include <cstring>

#include "dns/self_upstream.hpp"
#include "dns/settings.hpp"
#include "netutil/netutil.hpp"
#include "stdlog/stdlog.hpp"
#include "stubres/exchange_ports.hpp"

namespace dns {
namespace {

namespace ip = boost::asio::ip;
using Clock = std::chrono::steady_clock;

// The literal address of `upstream` ("host:port") when it is not one of this host's.
std::optional<ip::address> RemoteAddress(std::string_view upstream) {
  std::optional<netutil::HostPort> host_port = netutil::SplitHostPort(upstream);
  if (!host_port || host_port->host.empty()) return std::nullopt;
  boost::system::error_code error;
  ip::address address = ip::make_address(host_port->host, error);
  // A host name does not parse and gives no rule. An address of this host is left out too: Loops
  // compares addresses without ports, so local clients would otherwise be taken for the upstream.
  if (error || IsThisHost(address)) return std::nullopt;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = ip::make_address_v4(ip::v4_mapped, address.to_v6());
  }
  return address;
}

// The sender's address, IPv4-mapped ones as IPv4.
std::optional<ip::address> SenderAddress(const sockaddr* peer) {
  if (peer == nullptr) return std::nullopt;
  if (peer->sa_family == AF_INET) {
    sockaddr_in in;
    std::memcpy(&in, peer, sizeof in);
    ip::address_v4::bytes_type bytes;
    // Both sides hold the bytes in network order, so no swap is needed.
    std::memcpy(bytes.data(), &in.sin_addr, bytes.size());
    return ip::address_v4(bytes);
  }
  if (peer->sa_family != AF_INET6) return std::nullopt;
  sockaddr_in6 in6;
  std::memcpy(&in6, peer, sizeof in6);
  ip::address_v6::bytes_type bytes;
  std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
  const ip::address_v6 v6(bytes);
  if (v6.is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, v6);
  return v6;
}

// "ADDRESS:PORT" of a sender the exchange check knows to be an IPv4 or IPv6 one.
std::string SenderText(const sockaddr* peer) {
  uint16_t port;
  if (peer->sa_family == AF_INET) {
    port = ntohs(reinterpret_cast<const sockaddr_in*>(peer)->sin_port);
  } else {
    port = ntohs(reinterpret_cast<const sockaddr_in6*>(peer)->sin6_port);
  }
  // Dereferenced unchecked: the caller must pass a non-null IPv4 or IPv6 peer.
  return netutil::JoinHostPort(SenderAddress(peer)->to_string(), std::to_string(port));
}

}  // namespace

bool LogEvery::Due() {
  const Clock::rep now = Clock::now().time_since_epoch().count();
  Clock::rep next = next_.load(std::memory_order_relaxed);
  if (now < next) return false;
  // A line printed at 100 s moves the next to 110 s; calls between return false.
  const Clock::rep after =
      now + std::chrono::duration_cast<Clock::duration>(kRefusalLogInterval).count();
  // One thread of those that find the time come wins the line.
  return next_.compare_exchange_strong(next, after, std::memory_order_relaxed);
}

LoopRule::LoopRule(const confstore::Store& store)
    : self_upstream_(IsSelfUpstream(store)),
      remote_upstream_(RemoteAddress(UpstreamAddress(store))) {}

bool LoopRule::Loops(const dnsserver::ResponseWriter& w) const {
  const sockaddr* peer = w.RemoteAddr();
  // Tested before the upstream's address because it matches a port as well and applies even when
  // no remote upstream is known.
  if (stubres::HeldByExchange(peer)) {
    if (log_.Due()) {
      stdlog::Print("a query came from this server's own upstream lookup (" + SenderText(peer) +
                    "), a forwarding loop: answered SERVFAIL, not forwarded");
    }
    return true;
  }
  if (!remote_upstream_) return false;
  const std::optional<ip::address> sender = SenderAddress(peer);
  if (!sender || *sender != *remote_upstream_) return false;
  if (log_.Due()) {
    stdlog::Print("a query came from the upstream resolver " + sender->to_string() +
                  " for a name it is asked for, a forwarding loop: answered SERVFAIL, not "
                  "forwarded");
  }
  return true;
}

bool LookupPlaces::Take(Place& place) {
  // Taken first and given back when over: the count never stays past the bound.
  if (in_flight_.fetch_add(1, std::memory_order_relaxed) >= bound_) {
    // fetch_add returns the count before the addition: with a bound of 2, callers seeing 0 and 1
    // pass, and one seeing 2 undoes its own addition here.
    in_flight_.fetch_sub(1, std::memory_order_relaxed);
    if (log_.Due()) {
      stdlog::Print("upstream lookups in flight at their bound of " + std::to_string(bound_) +
                    ": names not in records.type_a get SERVFAIL (the bound grows with the "
                    "descriptor limit)");
    }
    return false;
  }
  // The temporary is emptied by the move, so the place is given back once, by `place`. It keeps a
  // pointer to this object, which must outlive it.
  place = Place(this);
  return true;
}

std::optional<Refusal> Refuse(const LoopRule& loops, LookupPlaces& places,
                              const dnsserver::ResponseWriter& w, LookupPlaces::Place& place) {
  // Loops come first, so a looping query takes no place and is reported as kLoop even when the
  // bound is reached.
  if (loops.self_upstream() || loops.Loops(w)) return Refusal::kLoop;  // the first said at start
  if (!places.Take(place)) return Refusal::kLimit;
  return std::nullopt;
}

}  // namespace dns
