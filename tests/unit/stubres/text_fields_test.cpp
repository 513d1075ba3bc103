#include "text_fields.hpp"

#include <gtest/gtest.h>

namespace stubres {
namespace {

// The characters next to each range: '@' and '[' around A-Z, '`' and '{' around a-z, each 0x20
// from its partner, so a fold by bit 5 alone would take them for letters.
TEST(EqualFoldAscii, FoldsTheLettersAndNothingBeside) {
  const struct {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"AZ", "az", true},      {"aZ", "Az", true},   {"@", "`", false}, {"[", "{", false},
      {"\xc4", "\xe4", false}, {"ab", "abc", false}, {"", "", true},    {"a.", "A.", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualFoldAscii(c.a, c.b), c.equal) << c.a << " " << c.b;
    EXPECT_EQ(EqualFoldAscii(c.b, c.a), c.equal) << c.b << " " << c.a;
  }
}

TEST(LeadingNumber, DigitsUpToTheFirstOtherCharacterAndTheCap) {
  const std::pair<std::string_view, int> cases[] = {
      {"", 0},
      {"/1", 0},  // the characters on either side of '0'..'9'
      {":1", 0},
      {"7/", 7},
      {"7:", 7},
      {"09", 9},
      {"999999999", 999999999},
      {"1000000000", 1000000000},
      {"99999999999999999999", 1000000000},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(LeadingNumber(text), value) << text;
}

}  // namespace
}  // namespace stubres
