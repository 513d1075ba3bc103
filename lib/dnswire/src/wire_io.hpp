// Internal helpers shared by the decoder and encoder: big-endian field writes and the
// compressed-name scanner whose result both the text and the wire forms are built from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dnswire/big_endian.hpp"
#include "dnswire/message.hpp"

namespace dnswire::internal {

inline constexpr size_t kMaxNameWire = 255;
inline constexpr size_t kMaxLabel = 63;
inline constexpr size_t kMaxPointers = 126;
// A 255-byte wire name holds at most 127 one-byte labels before its root byte.
inline constexpr size_t kMaxLabels = 127;

inline void Put16(uint16_t value, std::vector<uint8_t>& out) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

inline void Put32(uint32_t value, std::vector<uint8_t>& out) {
  Put16(static_cast<uint16_t>(value >> 16), out);
  Put16(static_cast<uint16_t>(value), out);
}

inline void Set16(uint16_t value, std::vector<uint8_t>& out, size_t at) {
  Store16(value, out.data() + at);
}

// The labels of one decoded name, as offsets of their length bytes in the message, so a name is
// walked (and checked) once and then written out as text or as uncompressed wire bytes.
struct NameLabels {
  std::array<uint16_t, kMaxLabels> at;
  size_t count = 0;
  size_t wire_length = 1;  // the root byte
};

// Walks the possibly compressed name at `offset`, checking every decoding rule for names, and
// advances `offset` past its in-place part. The in-place part must end by `in_place_end`, else
// the result is `overrun`; the parts that pointers lead to may lie anywhere in `wire`.
DecodeError ScanName(std::span<const uint8_t> wire, size_t& offset, NameLabels& labels,
                     size_t in_place_end, DecodeError overrun);

// Replaces `text` with the presentation text of a scanned name ("." for the root).
void AssignNameText(std::span<const uint8_t> wire, const NameLabels& labels, std::string& text);

// Whether the presentation text of a scanned name equals `text`, ASCII letters compared without
// case.
bool NameTextEqualFold(std::span<const uint8_t> wire, const NameLabels& labels,
                       std::string_view text);

// Appends the uncompressed wire form of a scanned name.
void AppendNameWire(std::span<const uint8_t> wire, const NameLabels& labels,
                    std::vector<uint8_t>& out);

// Checks the record data of `type` in wire[offset, offset + rdlength) and stores it, compressed
// names expanded, in `rdata`.
DecodeError ReadRdata(std::span<const uint8_t> wire, size_t offset, uint16_t rdlength,
                      uint16_t type, std::vector<uint8_t>& rdata);

// Header fields <-> the flags word.
uint16_t PackFlags(const Header& header);
void UnpackFlags(uint16_t flags, Header& header);

}  // namespace dnswire::internal
