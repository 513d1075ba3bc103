// Reading possibly compressed names from a message (RFC 1035 section 4.1.4).
#include "wire_io.hpp"

namespace dnswire {
namespace internal {

namespace {

// The top two bits of a length byte choose its meaning: 00 is a label of up to 63 bytes, 11 a
// pointer, and 01 or 10 is refused.
constexpr uint8_t kPointerBits = 0xC0;

// One walk over a name: labels in place, then wherever pointers lead.
class NameScanner {
 public:
  NameScanner(std::span<const uint8_t> wire, size_t in_place_end, DecodeError overrun,
              NameLabels& labels)
      : wire_(wire), limit_(in_place_end), overrun_(overrun), labels_(labels) {}

  DecodeError Scan(size_t& offset) {
    labels_.count = 0;
    labels_.wire_length = 1;
    size_t pos = offset;
    while (true) {
      if (pos >= limit_) return overrun_;
      const uint8_t length = wire_[pos];
      DecodeError error = DecodeError::kNone;
      if (length == 0) {
        // `offset` is written only here, so a failed scan leaves the caller's position alone.
        // After a pointer at 40 it becomes 42, wherever the pointer led.
        offset = end_ != 0 ? end_ : pos + 1;
        return DecodeError::kNone;
      } else if ((length & kPointerBits) == kPointerBits) {
        error = Jump(pos);
      } else if ((length & kPointerBits) == 0) {
        error = Label(pos);
      } else {
        error = DecodeError::kBadLabel;
      }
      if (error != DecodeError::kNone) return error;
    }
  }

 private:
  DecodeError Label(size_t& pos) {
    const size_t length = wire_[pos];
    // Scan has checked pos < limit_, so this count of bytes after the length byte cannot wrap.
    if (limit_ - pos - 1 < length) return overrun_;
    labels_.wire_length += length + 1;
    // Must precede the store below: a label takes at least two bytes, so 255 allows at most (255 -
    // 1) / 2 = 127 labels, just what `at` holds.
    if (labels_.wire_length > kMaxNameWire) return DecodeError::kNameTooLong;
    labels_.at[labels_.count++] = static_cast<uint16_t>(pos);
    pos += length + 1;
    return DecodeError::kNone;
  }

  // Follows a pointer. Coming back to a label or pointer already walked in this name is a loop,
  // which would take endless pointers.
  DecodeError Jump(size_t& pos) {
    if (limit_ - pos < 2) return overrun_;
    // The low 14 bits are an offset from the start of `wire`: 0xC00C leads to byte 12.
    const uint16_t target = Get16(wire_, pos) & 0x3FFF;
    // The pointer limit also keeps pointer_at_ within bounds. A pointer to itself is followed
    // once, then found by Visited.
    if (pointers_ == kMaxPointers || Visited(target)) return DecodeError::kTooManyPointers;
    pointer_at_[pointers_++] = static_cast<uint16_t>(pos);
    if (end_ == 0) end_ = pos + 2;
    // Past the first pointer the name lies elsewhere in the message.
    limit_ = wire_.size();
    overrun_ = DecodeError::kTruncated;
    pos = target;
    return DecodeError::kNone;
  }

  // Compares only with offsets where a label or pointer began; a jump into the middle of a walked
  // label passes and is bounded by the length and pointer limits.
  bool Visited(uint16_t target) const {
    for (size_t i = 0; i < labels_.count; ++i) {
      if (labels_.at[i] == target) return true;
    }
    for (size_t i = 0; i < pointers_; ++i) {
      if (pointer_at_[i] == target) return true;
    }
    return false;
  }

  std::span<const uint8_t> wire_;
  size_t limit_;
  DecodeError overrun_;
  NameLabels& labels_;
  std::array<uint16_t, kMaxPointers> pointer_at_;
  size_t pointers_ = 0;
  size_t end_ = 0;  // the offset after the first pointer, never 0 once one was followed
};

}  // namespace

DecodeError ScanName(std::span<const uint8_t> wire, size_t& offset, NameLabels& labels,
                     size_t in_place_end, DecodeError overrun) {
  // Pointer count and end offset belong to one name, so each call needs a fresh scanner.
  return NameScanner(wire, in_place_end, overrun, labels).Scan(offset);
}

void AppendNameWire(std::span<const uint8_t> wire, const NameLabels& labels,
                    std::vector<uint8_t>& out) {
  for (size_t i = 0; i < labels.count; ++i) {
    // The slice includes the length byte, so labels are copied ready to use and only the root byte
    // is added. `labels` must come from a successful scan of the same `wire`.
    const auto label = wire.subspan(labels.at[i], wire[labels.at[i]] + 1);
    out.insert(out.end(), label.begin(), label.end());
  }
  out.push_back(0);
}

}  // namespace internal

DecodeError ReadName(std::span<const uint8_t> wire, size_t& offset, std::string& text) {
  internal::NameLabels labels;
  DecodeError error =
      internal::ScanName(wire, offset, labels, wire.size(), DecodeError::kTruncated);
  if (error != DecodeError::kNone) return error;
  internal::AssignNameText(wire, labels, text);
  return DecodeError::kNone;
}

DecodeError ReadName(std::span<const uint8_t> wire, size_t& offset, std::string& text,
                     std::vector<uint8_t>& name_wire) {
  const size_t start = offset;
  internal::NameLabels labels;
  DecodeError error =
      internal::ScanName(wire, offset, labels, wire.size(), DecodeError::kTruncated);
  if (error != DecodeError::kNone) return error;
  internal::AssignNameText(wire, labels, text);
  name_wire.clear();
  if (offset - start == labels.wire_length) {  // no pointer: the name lies in place, whole
    name_wire.assign(wire.begin() + static_cast<std::ptrdiff_t>(start),
                     wire.begin() + static_cast<std::ptrdiff_t>(offset));
  } else {
    internal::AppendNameWire(wire, labels, name_wire);
  }
  return DecodeError::kNone;
}

DecodeError SkipName(std::span<const uint8_t> wire, size_t& offset) {
  internal::NameLabels labels;
  return internal::ScanName(wire, offset, labels, wire.size(), DecodeError::kTruncated);
}

// `equal` is set only when the result is kNone. A differing name is no error, and `offset` moves
// past it all the same.
DecodeError MatchName(std::span<const uint8_t> wire, size_t& offset, std::string_view text,
                      bool& equal) {
  internal::NameLabels labels;
  DecodeError error =
      internal::ScanName(wire, offset, labels, wire.size(), DecodeError::kTruncated);
  if (error != DecodeError::kNone) return error;
  equal = internal::NameTextEqualFold(wire, labels, text);
  return DecodeError::kNone;
}

}  // namespace dnswire
