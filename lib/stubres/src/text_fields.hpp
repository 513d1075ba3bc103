// Line and field splitting shared by the system file parsers.
#pragma once

#include <string_view>
#include <vector>

namespace stubres {

// The fields of one line, separated by spaces, tabs, carriage returns or line feeds.
std::vector<std::string_view> SplitFields(std::string_view line);

// Calls `each` with every line of `text` (without its line feed).
template <typename Fn>
void ForEachLine(std::string_view text, Fn&& each) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    each(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The value of the leading decimal digits of `text` (0 without digits), saturating at 1e9.
int LeadingNumber(std::string_view text);

// ASCII letters compared without case.
bool EqualFoldAscii(std::string_view a, std::string_view b);

}  // namespace stubres
