// IP address values as the resolver and the daemon's rules hold them: parsing of address
// literals and their text form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace netutil {

// An IPv4 address is held in its IPv4-mapped IPv6 form (::ffff:a.b.c.d).
struct Address {
  std::array<uint8_t, 16> bytes{};
  std::string zone;  // the "%zone" suffix of a literal, without the "%"

  bool IsV4() const;
  static Address FromV4(const uint8_t* four);
  static Address FromV6(const uint8_t* sixteen);
  friend bool operator==(const Address&, const Address&) = default;
};

// An IPv4 literal in dotted decimal without leading zeros, or an IPv6 literal optionally followed
// by "%" and a non-empty zone.
std::optional<Address> ParseAddress(std::string_view text);

// Dotted decimal for IPv4 and IPv4-mapped addresses, RFC 5952 text for any other IPv6 address,
// then "%" and the zone when there is one.
std::string AddressText(const Address& address);

}  // namespace netutil
