// The addresses an A answer accepts, as values and as texts, and the A table's values read from
// them once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace netutil {
struct Address;
}

namespace dns {

// The 4 bytes of an IPv4 (or IPv4-mapped) address without a zone; nothing for any other.
std::optional<std::array<uint8_t, 4>> IPv4Of(const netutil::Address& address);

// Four decimal fields of 0..255 without leading zeros, or an IPv4-mapped IPv6 text without a
// zone; anything else gives nothing.
std::optional<std::array<uint8_t, 4>> ParseIPv4(std::string_view text);

// A value of records.type_a: its text as written, and its 4 bytes or nothing when the text is no
// IPv4 address, read when the table is made so that no answer parses it again.
struct AddressValue {
  AddressValue() = default;
  explicit AddressValue(std::string written) : text(std::move(written)), ipv4(ParseIPv4(text)) {}
  std::string text;
  std::optional<std::array<uint8_t, 4>> ipv4;
};

}  // namespace dns
