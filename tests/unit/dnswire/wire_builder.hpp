// Builds DNS wire bytes field by field for the tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace dnswire::testing {

// Appends values to one growing byte vector in network byte order, high byte first, so U32 splits
// into two U16 and those into U8. The append methods return the builder, which lets a test chain a
// message from header to record data. Counts and lengths are written as given and not checked
// against what follows.
class WireBuilder {
 public:
  WireBuilder& U8(uint8_t value) {
    bytes_.push_back(value);
    return *this;
  }
  WireBuilder& U16(uint16_t value) { return U8(value >> 8).U8(value & 0xFF); }
  WireBuilder& U32(uint32_t value) { return U16(value >> 16).U16(value & 0xFFFF); }
  WireBuilder& Raw(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  WireBuilder& Zeros(size_t count) {
    bytes_.insert(bytes_.end(), count, 0);
    return *this;
  }
  WireBuilder& Label(std::string_view label) { return U8(label.size()).Raw(label); }
  // Labels then the root byte.
  WireBuilder& Name(std::initializer_list<std::string_view> labels) {
    for (std::string_view label : labels) Label(label);
    return U8(0);
  }
  // The two top bits mark a compression pointer: target 12, just past the header, gives C0 0C.
  WireBuilder& Pointer(uint16_t target) { return U16(0xC000 | target); }
  WireBuilder& Header(uint16_t qd, uint16_t an = 0, uint16_t ns = 0, uint16_t ar = 0,
                      uint16_t id = 0x1234, uint16_t flags = 0x0100) {
    return U16(id).U16(flags).U16(qd).U16(an).U16(ns).U16(ar);
  }
  // Owner, type, class IN, TTL, RDLENGTH; the record data follows.
  WireBuilder& RecordHead(uint16_t type, uint16_t rdlength) {
    // The owner is not written here; append it first with Name or Pointer. These ten bytes then
    // end with the length.
    return U16(type).U16(1).U32(3600).U16(rdlength);
  }

  size_t size() const { return bytes_.size(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

inline std::vector<uint8_t> Bytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace dnswire::testing
