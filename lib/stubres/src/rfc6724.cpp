/*
 * Orders destination addresses by how well the system can reach them. SortDestinations looks up a
 * source for each destination, pairs the two in a Ranked and sorts stably with Compare, which
 * walks the rules in order and stops at the first that decides. Compare takes labels and
 * precedences from PolicyOf, scopes from ScopeOf and prefix lengths from CommonPrefixBits.
 * SystemSource is the default lookup and translates between Address and the socket endpoint types.
 */
#include "rfc6724.hpp"

#include <algorithm>

#include "source_address.hpp"

namespace stubres {
namespace {

struct Policy {
  // Network byte order; table rows that give fewer than 16 bytes are filled up with zeros.
  uint8_t prefix[16];
  int prefix_bits;
  int precedence;
  int label;
};

// RFC 6724 section 2.1, longest prefix first.
constexpr Policy kPolicyTable[] = {
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128, 50, 0},  // ::1/128
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96, 35, 4},         // ::ffff:0:0/96
    {{}, 96, 1, 3},                                                  // ::/96
    {{0x20, 0x01}, 32, 5, 5},                                        // 2001::/32
    {{0x20, 0x02}, 16, 30, 2},                                       // 2002::/16
    {{0x3f, 0xfe}, 16, 1, 12},                                       // 3ffe::/16
    {{0xfe, 0xc0}, 10, 1, 11},                                       // fec0::/10
    {{0xfc}, 7, 3, 13},                                              // fc00::/7
    {{}, 0, 40, 1},                                                  // ::/0
};

// Counts equal leading bits, whole bytes first. In the first differing byte, each shift that finds
// the top bit clear adds one: 0x20 against 0x3f leaves 0x1f, so 3 bits. The shifting ends because
// the difference is not zero there.
int CommonPrefixBits(const Address& a, const Address& b, int limit) {
  int bits = 0;
  for (int i = 0; i < 16 && bits < limit; ++i) {
    uint8_t diff = a.bytes[i] ^ b.bytes[i];
    if (diff == 0) {
      bits += 8;
      continue;
    }
    while (!(diff & 0x80)) diff <<= 1, ++bits;
    break;
  }
  // Equal bytes are added eight at a time and can overshoot: with a limit of 10, two equal bytes
  // give 16, cut back to 10.
  return std::min(bits, limit);
}

// The first matching row wins, so a new row must stand before any shorter prefix that contains it.
// For 2002::1 the 2001::/32 row shares only 14 bits and is passed over, then 2002::/16 matches
// with precedence 30 and label 2. The reference points into the static table and stays valid.
const Policy& PolicyOf(const Address& address) {
  for (const Policy& policy : kPolicyTable) {
    Address prefix = Address::FromV6(policy.prefix);
    if (CommonPrefixBits(address, prefix, policy.prefix_bits) >= policy.prefix_bits) return policy;
  }
  // The last row asks for 0 bits and so matches in the loop already; this return just gives the
  // function a result on every path.
  return kPolicyTable[std::size(kPolicyTable) - 1];
}

// RFC 6724 section 3.1 (and RFC 4291 for IPv6 scopes).
enum Scope { kLinkLocal = 0x2, kSiteLocal = 0x5, kGlobal = 0xe };

int ScopeOf(const Address& address) {
  const auto& b = address.bytes;
  if (address.IsV4()) {
    bool link_local = b[12] == 127 || (b[12] == 169 && b[13] == 254);
    return link_local ? kLinkLocal : kGlobal;
  }
  // Multicast carries its scope in the low four bits of the second byte: ff02::1 gives 2, equal to
  // kLinkLocal. The result need not be one of the named values.
  if (b[0] == 0xff) return b[1] & 0x0f;
  static const Address kLoopback = *ParseAddress("::1");
  if (address.bytes == kLoopback.bytes) return kLinkLocal;
  // The mask keeps the top two bits of the second byte, making a 10-bit prefix: 0xbf & 0xc0 is
  // 0x80, so febf:: is still link-local, while fec0:: falls to the next test.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return kLinkLocal;
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return kSiteLocal;
  return kGlobal;
}

struct Ranked {
  Address destination;
  std::optional<Address> source;
};

// Negative when `a` goes first, positive when `b` does, 0 to keep their order.
int Compare(const Ranked& a, const Ranked& b) {
  // Rule 1: avoid unusable destinations.
  if (a.source.has_value() != b.source.has_value()) return a.source ? -1 : 1;
  // Both lack a source here, since rule 1 settled the mixed case. The later rules dereference both
  // sources and must not run without them.
  if (!a.source) return 0;
  int scope_a = ScopeOf(a.destination), scope_b = ScopeOf(b.destination);
  const Policy& policy_a = PolicyOf(a.destination);
  const Policy& policy_b = PolicyOf(b.destination);
  // Rule 2: prefer matching scope.
  bool match_a = scope_a == ScopeOf(*a.source), match_b = scope_b == ScopeOf(*b.source);
  if (match_a != match_b) return match_a ? -1 : 1;
  // Rules 3, 4 and 7 need interface state the system does not expose here.
  // Rule 5: prefer matching label.
  bool label_a = policy_a.label == PolicyOf(*a.source).label;
  bool label_b = policy_b.label == PolicyOf(*b.source).label;
  if (label_a != label_b) return label_a ? -1 : 1;
  // Rule 6: prefer higher precedence.
  if (policy_a.precedence != policy_b.precedence) {
    return policy_a.precedence > policy_b.precedence ? -1 : 1;
  }
  // Rule 8: prefer smaller scope.
  if (scope_a != scope_b) return scope_a < scope_b ? -1 : 1;
  // Rule 9: longest matching prefix, between two IPv6 destinations only. The source's prefix
  // length is not known; 64 bits is the usual subnet prefix.
  if (!a.destination.IsV4() && !b.destination.IsV4()) {
    // From source 2001:db8:2::1, destination 2001:db8:1::1 shares 46 bits: 32, then 8 for the
    // equal zero byte, then 6 in 0x01 against 0x02.
    int bits_a = CommonPrefixBits(a.destination, *a.source, 64);
    int bits_b = CommonPrefixBits(b.destination, *b.source, 64);
    if (bits_a != bits_b) return bits_a > bits_b ? -1 : 1;
  }
  return 0;
}

}  // namespace

std::optional<Address> SystemSource(const Address& destination) {
  namespace ip = boost::asio::ip;
  ip::address address;
  if (destination.IsV4()) {
    address = ip::make_address_v4(
        ip::address_v4::bytes_type{destination.bytes[12], destination.bytes[13],
                                   destination.bytes[14], destination.bytes[15]});
  } else {
    address = ip::make_address_v6(destination.bytes);
  }
  std::optional<ip::udp::endpoint> local = KernelSource(ip::udp::endpoint(address, 53));
  if (!local) return std::nullopt;
  if (local->address().is_v4()) return Address::FromV4(local->address().to_v4().to_bytes().data());
  return Address::FromV6(local->address().to_v6().to_bytes().data());
}

void SortDestinations(std::vector<Address>& addresses, const SourceLookup& source) {
  std::vector<Ranked> ranked;
  ranked.reserve(addresses.size());
  // Sources are looked up once per address before sorting, so the comparisons all see the same
  // answer and open no sockets.
  for (const Address& address : addresses) ranked.push_back({address, source(address)});
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Ranked& a, const Ranked& b) { return Compare(a, b) < 0; });
  for (size_t i = 0; i < ranked.size(); ++i) addresses[i] = std::move(ranked[i].destination);
}

}  // namespace stubres
