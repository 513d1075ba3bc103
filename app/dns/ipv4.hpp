// The address texts an A answer accepts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dns {

// Four decimal fields of 0..255 without leading zeros, or an IPv4-mapped IPv6 text without a
// zone; anything else gives nothing.
std::optional<std::array<uint8_t, 4>> ParseIPv4(std::string_view text);

}  // namespace dns
