/*
 * Checks the helpers that work on names as text: escaping one label, recognising a real final dot,
 * adding it, and lowering case. They build on one rule, that a dot ends a label only if it is not
 * escaped.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dnswire/message.hpp"

namespace dnswire {
namespace {

struct LabelCase {
  std::string label;
  std::string text;
};

// Bytes that are special in text get a backslash, unprintable ones three decimal digits with
// leading zeros, so 0x1f becomes "\031". Escaping goes byte by byte: a two-byte UTF-8 letter gives
// two escapes.
TEST(AppendLabelText, EscapesSpecialAndNonPrintableBytes) {
  const LabelCase cases[] = {
      {"abc", "abc"},
      {"MiXeD-Case_1", "MiXeD-Case_1"},
      {"a b", "a\\ b"},
      {"\"", "\\\""},
      {"'", "\\'"},
      {"()", "\\(\\)"},
      {"a.b", "a\\.b"},
      {";", "\\;"},
      {"@", "\\@"},
      {"\\", "\\\\"},
      {"~!*$", "~!*$"},
      {std::string(1, '\0'), "\\000"},
      {"\x1f", "\\031"},
      {"\x7f", "\\127"},
      {"\xc3\xa9", "\\195\\169"},
      {"\xff", "\\255"},
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Existing text is kept, and no dot is added after the label.
    std::string text = "x.";
    AppendLabelText(std::vector<uint8_t>(c.label.begin(), c.label.end()), text);
    EXPECT_EQ(text, "x." + c.text);
  }
}

// Backslashes pair up from the left, so an odd number right before the dot escapes it and an even
// number does not: two make a literal backslash followed by a real dot.
TEST(EndsInUnescapedDot, CountsTheBackslashesBeforeTheDot) {
  const std::pair<std::string, bool> cases[] = {
      {"", false},     {".", true},      {"a.", true},        {"a", false},
      {"a\\.", false}, {"a\\\\.", true}, {"a\\\\\\.", false}, {"\\.", false},
      {"a\\..", true}, {"a.b", false},   {"\\046.", true},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(EndsInUnescapedDot(text), expected);
  }
}

// The ending of "a\." is part of the label, so a second dot is still added. Empty text becomes the
// root.
TEST(Absolute, AddsTheFinalDotOnlyWhenMissing) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},
      {".", "."},
      {"a", "a."},
      {"a.b.c", "a.b.c."},
      {"a.b.c.", "a.b.c."},
      {"a\\.", "a\\.."},
      {"a\\\\.", "a\\\\."},
      {"Ab", "Ab."},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Absolute(text), expected);
  }
}

// The final dot is added here as well. Escapes are not resolved: "\065" stays as it is, although
// it stands for 'A', so it differs from the canonical form of "a".
TEST(Canonical, LowersAsciiLettersOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"WwW.Example.COM", "www.example.com."},
      {"a.", "a."},
      {"", "."},
      {"\\065Z\\.", "\\065z\\.."},
      {"\xc3\x84.", "\xc3\x84."},
      {"[Z]", "[z]."},
      {"@AZ[`az{", "@az[`az{."},  // the characters on either side of A-Z and a-z
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Canonical(text), expected);
  }
}

}  // namespace
}  // namespace dnswire
