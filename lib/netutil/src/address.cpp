#include "netutil/address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace netutil {
namespace {

constexpr std::array<uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

std::optional<std::array<uint8_t, 4>> ParseV4(std::string_view text) {
  std::array<uint8_t, 4> out{};
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    size_t start = pos;
    unsigned value = 0;
    // Stopping after three digits keeps the value at 999 or less; a fourth digit stays unread and
    // fails the test for a dot or for the end of the text.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    size_t digits = pos - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    out[part] = static_cast<uint8_t>(value);
  }
  if (pos != text.size()) return std::nullopt;
  return out;
}

void AppendHex(unsigned value, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    unsigned digit = (value >> shift) & 0xf;
    // Leading zeros are skipped but the last digit is always written: 0x00a0 gives "a0" and 0
    // gives "0".
    if (digit != 0 || started || shift == 0) {
      out.push_back(kDigits[digit]);
      started = true;
    }
  }
}

}  // namespace

bool Address::IsV4() const {
  return std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), bytes.begin());
}

Address Address::FromV4(const uint8_t* four) {
  Address address;
  std::copy(kMappedPrefix.begin(), kMappedPrefix.end(), address.bytes.begin());
  std::copy(four, four + 4, address.bytes.begin() + 12);
  return address;
}

Address Address::FromV6(const uint8_t* sixteen) {
  Address address;
  std::copy(sixteen, sixteen + 16, address.bytes.begin());
  return address;
}

std::optional<Address> ParseAddress(std::string_view text) {
  if (auto v4 = ParseV4(text)) return Address::FromV4(v4->data());
  std::string_view zone;
  if (size_t percent = text.find('%'); percent != std::string_view::npos) {
    zone = text.substr(percent + 1);
    text = text.substr(0, percent);
    if (zone.empty()) return std::nullopt;
  }
  // Longest IPv6 literal: eight groups of four digits and seven colons, or the mixed form.
  if (text.find(':') == std::string_view::npos || text.size() > 45) return std::nullopt;
  // inet_pton needs a terminated string, which a view need not be; the bound of 45 leaves room for
  // the zero byte.
  char buffer[46];
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  uint8_t bytes[16];
  if (inet_pton(AF_INET6, buffer, bytes) != 1) return std::nullopt;
  Address address = Address::FromV6(bytes);
  address.zone = std::string(zone);
  return address;
}

std::string AddressText(const Address& address) {
  std::string out;
  const auto& b = address.bytes;
  if (address.IsV4()) {
    char text[16];  // "255.255.255.255"
    char* end = text;
    for (int i = 12; i < 16; ++i) {
      if (i > 12) *end++ = '.';
      end = std::to_chars(end, std::end(text), b[i]).ptr;
    }
    out.assign(text, end);
  } else {
    unsigned groups[8];
    for (int i = 0; i < 8; ++i) groups[i] = unsigned{b[2 * i]} << 8 | b[2 * i + 1];
    // RFC 5952 4.2: the longest run of two or more zero groups, the first one on a tie.
    int best_start = -1, best_len = 1;
    for (int i = 0; i < 8;) {
      if (groups[i] != 0) {
        ++i;
        continue;
      }
      int j = i;
      while (j < 8 && groups[j] == 0) ++j;
      // Groups 1:0:0:2:0:0:0:3 first give start 1, length 2, then start 4, length 3, and print as
      // "1:0:0:2::3".
      if (j - i > best_len) best_start = i, best_len = j - i;
      i = j;
    }
    for (int i = 0; i < 8; ++i) {
      if (i == best_start) {
        out += "::";
        i += best_len - 1;
        continue;
      }
      // After "::" no further colon is due.
      if (!out.empty() && out.back() != ':') out.push_back(':');
      AppendHex(groups[i], out);
    }
  }
  if (!address.zone.empty()) out.append("%").append(address.zone);
  return out;
}

}  // namespace netutil
