// Network-order (big-endian) fields of a message, read in place. The caller checks the bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dnswire {

inline uint16_t Get16(std::span<const uint8_t> wire, size_t at) {
  return static_cast<uint16_t>((wire[at] << 8) | wire[at + 1]);
}

inline uint32_t Get32(std::span<const uint8_t> wire, size_t at) {
  return (uint32_t{Get16(wire, at)} << 16) | Get16(wire, at + 2);
}

}  // namespace dnswire
