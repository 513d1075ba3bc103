#include "wire_io.hpp"

namespace dnswire {
namespace internal {

namespace {
constexpr uint16_t kQr = 0x8000, kAa = 0x0400, kTc = 0x0200, kRd = 0x0100, kRa = 0x0080,
                   kZ = 0x0040, kAd = 0x0020, kCd = 0x0010;
constexpr int kOpcodeShift = 11;
constexpr uint16_t kNibble = 0x000F;

uint16_t Bit(bool set, uint16_t mask) { return set ? mask : 0; }
}  // namespace

uint16_t PackFlags(const Header& header) {
  // Opcode and rcode are cut to four bits, so a larger value cannot spill into neighbouring flags.
  // With only qr and rd set the word is 0x8100.
  return static_cast<uint16_t>(Bit(header.qr, kQr) | ((header.opcode & kNibble) << kOpcodeShift) |
                               Bit(header.aa, kAa) | Bit(header.tc, kTc) | Bit(header.rd, kRd) |
                               Bit(header.ra, kRa) | Bit(header.z, kZ) | Bit(header.ad, kAd) |
                               Bit(header.cd, kCd) | (header.rcode & kNibble));
}

void UnpackFlags(uint16_t flags, Header& header) {
  header.qr = flags & kQr;
  header.opcode = static_cast<uint8_t>((flags >> kOpcodeShift) & kNibble);
  header.aa = flags & kAa;
  header.tc = flags & kTc;
  header.rd = flags & kRd;
  header.ra = flags & kRa;
  header.z = flags & kZ;
  header.ad = flags & kAd;
  header.cd = flags & kCd;
  header.rcode = static_cast<uint8_t>(flags & kNibble);
}

}  // namespace internal

bool DecodeHeader(std::span<const uint8_t> wire, WireHeader& out) {
  if (wire.size() < kHeaderSize) return false;
  out.header.id = Get16(wire, kIdOffset);
  internal::UnpackFlags(Get16(wire, kFlagsOffset), out.header);
  out.qdcount = Get16(wire, kQdcountOffset);
  out.ancount = Get16(wire, kAncountOffset);
  out.nscount = Get16(wire, kNscountOffset);
  out.arcount = Get16(wire, kArcountOffset);
  return true;
}

}  // namespace dnswire
