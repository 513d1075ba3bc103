// Network-order (big-endian) fields of a message, read and written in place. The caller checks
// the bounds.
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

// Stores into bytes the caller has sized; each gives the byte after it.
inline uint8_t* Store16(uint16_t value, uint8_t* at) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
  return at + 2;
}

inline uint8_t* Store32(uint32_t value, uint8_t* at) {
  return Store16(static_cast<uint16_t>(value), Store16(static_cast<uint16_t>(value >> 16), at));
}

}  // namespace dnswire
