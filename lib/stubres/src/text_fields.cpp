/*
 * Splits, reads and compares configuration text by plain ASCII rules, independent of the locale.
 * Fields are views into the caller's line and must not outlive it.
 */
#include "text_fields.hpp"

namespace stubres {

std::vector<std::string_view> SplitFields(std::string_view line) {
  static constexpr std::string_view kSeparators = " \t\r\n";
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while ((pos = line.find_first_not_of(kSeparators, pos)) != std::string_view::npos) {
    size_t end = line.find_first_of(kSeparators, pos);
    fields.push_back(line.substr(pos, end - pos));
    if (end == std::string_view::npos) break;
    pos = end;
  }
  return fields;
}

int LeadingNumber(std::string_view text) {
  constexpr int kCap = 1'000'000'000;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    // Tested before multiplying so that int cannot overflow: 99,999,999 can still take a digit,
    // while from 100,000,000 on any further digit gives the cap, where the value then stays.
    value = value >= kCap / 10 ? kCap : value * 10 + (c - '0');
  }
  return value;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace stubres
