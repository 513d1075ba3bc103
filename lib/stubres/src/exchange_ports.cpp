#include "exchange_ports.hpp"

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstring>

namespace stubres {
namespace {

// One bit per port: 8 KiB, a page of it touched only once a port in it is used.
constexpr unsigned kWordBits = 64;
std::array<std::atomic<uint64_t>, 65536 / kWordBits> held_ports;

std::atomic<uint64_t>& WordOf(uint16_t port) { return held_ports[port / kWordBits]; }
uint64_t BitOf(uint16_t port) { return uint64_t{1} << (port % kWordBits); }

// The local addresses exchange sockets have been bound to, by a tag of 64 bits each: an IPv4
// address with its family, or a hash of an IPv6 one. Written once for each new address, so
// reading them costs no shared write; the oldest makes room when there are more.
constexpr size_t kSources = 8;
std::array<std::atomic<uint64_t>, kSources> sources;
std::atomic<unsigned> next_source{0};

struct PortAndTag {
  uint16_t port = 0;
  uint64_t tag = 0;  // 0: no address
};

// The address of a UDP sender or socket, as a tag, and its port; IPv4-mapped as IPv4.
PortAndTag Read(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    sockaddr_in in;
    std::memcpy(&in, address, sizeof in);
    return {ntohs(in.sin_port), uint64_t{AF_INET} << 32 | in.sin_addr.s_addr};
  }
  if (address->sa_family != AF_INET6) return {};
  sockaddr_in6 in6;
  std::memcpy(&in6, address, sizeof in6);
  const uint8_t* bytes = in6.sin6_addr.s6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
    uint32_t v4;
    std::memcpy(&v4, bytes + 12, sizeof v4);
    return {ntohs(in6.sin6_port), uint64_t{AF_INET} << 32 | v4};
  }
  uint64_t tag = 14695981039346656037ull;  // FNV-1a
  for (int i = 0; i < 16; ++i) tag = (tag ^ bytes[i]) * 1099511628211ull;
  return {ntohs(in6.sin6_port), tag | 1};  // never 0, and apart from the IPv4 tags' form
}

bool KnownSource(uint64_t tag) {
  for (const auto& source : sources) {
    if (source.load(std::memory_order_relaxed) == tag) return true;
  }
  return false;
}

void NoteSource(uint64_t tag) {
  if (KnownSource(tag)) return;
  sources[next_source.fetch_add(1, std::memory_order_relaxed) % kSources].store(
      tag, std::memory_order_relaxed);
}

}  // namespace

bool HeldByExchange(const sockaddr* sender) {
  if (sender == nullptr) return false;
  const PortAndTag read = Read(sender);
  if (read.port == 0 || read.tag == 0) return false;
  if ((WordOf(read.port).load(std::memory_order_relaxed) & BitOf(read.port)) == 0) return false;
  return KnownSource(read.tag);
}

uint16_t MarkExchangePort(int fd) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  const PortAndTag read = Read(reinterpret_cast<const sockaddr*>(&local));
  if (read.port == 0 || read.tag == 0) return 0;
  NoteSource(read.tag);
  WordOf(read.port).fetch_or(BitOf(read.port), std::memory_order_relaxed);
  return read.port;
}

void UnmarkExchangePort(uint16_t port) {
  if (port != 0) WordOf(port).fetch_and(~BitOf(port), std::memory_order_relaxed);
}

}  // namespace stubres
