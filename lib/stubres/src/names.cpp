/*
 * Decides which names may go to DNS and in what order. IsValidHostName scans once, with the
 * previous character and the label length as its state; BuildCandidates expands a name with the
 * search suffixes, then filters the list.
 */
#include "names.hpp"

#include <algorithm>

#include "text_fields.hpp"

namespace stubres {
namespace {

// Counts the final dot, so a name without one may have 253 characters.
constexpr size_t kMaxNameLength = 254;

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// RFC 7686: names under .onion are never sent to DNS.
bool IsOnion(std::string_view candidate) {
  constexpr std::string_view kOnion = ".onion";
  if (!candidate.empty() && candidate.back() == '.') candidate.remove_suffix(1);
  return candidate.size() >= kOnion.size() &&
         EqualFoldAscii(candidate.substr(candidate.size() - kOnion.size()), kOnion);
}

}  // namespace

bool IsValidHostName(std::string_view name) {
  if (name == ".") return true;
  if (name.empty() || name.size() > kMaxNameLength) return false;
  if (name.size() == kMaxNameLength && name.back() != '.') return false;
  bool non_digit = false;
  // Starting as if after a dot refuses a leading dot or hyphen by the same tests as inside the
  // name.
  char previous = '.';
  size_t label_length = 0;
  for (char c : name) {
    if (IsLetter(c) || c == '_') {
      non_digit = true;
      ++label_length;
    } else if (IsDigit(c)) {
      ++label_length;
    } else if (c == '-') {
      if (previous == '.') return false;
      non_digit = true;
      ++label_length;
    } else if (c == '.') {
      if (previous == '.' || previous == '-') return false;
      label_length = 0;
    } else {
      return false;
    }
    if (label_length > 63) return false;
    previous = c;
  }
  // A final dot passes, but "1.2.3" fails for want of a non-digit.
  return previous != '-' && non_digit;
}

std::vector<std::string> BuildCandidates(std::string_view name, const ResolvConf& conf) {
  std::vector<std::string> candidates;
  if (!name.empty() && name.back() == '.') {
    candidates.emplace_back(name);
  } else {
    std::string absolute = std::string(name) + ".";
    // With ndots 1, "host" has no dots and tries the suffixes first; "a.b" has one and is asked as
    // "a.b." first.
    bool enough_dots = std::count(name.begin(), name.end(), '.') >= conf.ndots;
    if (enough_dots) candidates.push_back(absolute);
    for (const std::string& suffix : conf.search) {
      if (absolute.size() + suffix.size() <= kMaxNameLength)
        candidates.push_back(absolute + suffix);
    }
    if (!enough_dots) candidates.push_back(absolute);
  }
  std::erase_if(candidates, [](const std::string& candidate) { return IsOnion(candidate); });
  return candidates;
}

}  // namespace stubres
