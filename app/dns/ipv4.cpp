#include "dns/ipv4.hpp"

#include <algorithm>

#include "netutil/address.hpp"

namespace dns {

std::optional<std::array<uint8_t, 4>> IPv4Of(const netutil::Address& address) {
  if (!address.IsV4() || !address.zone.empty()) return std::nullopt;
  std::array<uint8_t, 4> bytes;
  std::copy(address.bytes.begin() + 12, address.bytes.end(), bytes.begin());
  return bytes;
}

std::optional<std::array<uint8_t, 4>> ParseIPv4(std::string_view text) {
  // The shared literal parser holds IPv4 in the mapped form, so both accepted texts meet here.
  std::optional<netutil::Address> address = netutil::ParseAddress(text);
  if (!address) return std::nullopt;
  return IPv4Of(*address);
}

}  // namespace dns
