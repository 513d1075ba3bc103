#include "dns/ipv4.hpp"

#include <arpa/inet.h>

#include <cstring>
#include <string>

namespace dns {
namespace {

std::optional<std::array<uint8_t, 4>> ParseDottedQuad(std::string_view text) {
  std::array<uint8_t, 4> bytes{};
  size_t field = 0, digits = 0;
  unsigned value = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      if (digits == 0 || field > 3) return std::nullopt;
      bytes[field++] = static_cast<uint8_t>(value);
      digits = value = 0;
      continue;
    }
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    if (digits == 1 && value == 0) return std::nullopt;  // leading zero
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (++digits > 3 || value > 255) return std::nullopt;
  }
  if (field != 4) return std::nullopt;
  return bytes;
}

std::optional<std::array<uint8_t, 4>> ParseMappedIPv6(std::string_view text) {
  if (text.find(':') == std::string_view::npos || text.size() > INET6_ADDRSTRLEN) {
    return std::nullopt;
  }
  in6_addr address{};
  if (inet_pton(AF_INET6, std::string(text).c_str(), &address) != 1) return std::nullopt;
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(address.s6_addr, kMappedPrefix, sizeof kMappedPrefix) != 0) return std::nullopt;
  return std::array<uint8_t, 4>{address.s6_addr[12], address.s6_addr[13], address.s6_addr[14],
                                address.s6_addr[15]};
}

}  // namespace

std::optional<std::array<uint8_t, 4>> ParseIPv4(std::string_view text) {
  if (auto quad = ParseDottedQuad(text)) return quad;
  return ParseMappedIPv6(text);
}

}  // namespace dns
