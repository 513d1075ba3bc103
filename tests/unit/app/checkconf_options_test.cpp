// The checker's command line: every form of each option, the options together, and each usage
// error's whole text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checkconf/options.hpp"

namespace checkconf {
namespace {

Options Parsed(const std::vector<std::string>& args) {
  auto parsed = ParseOptions(args);
  EXPECT_TRUE(std::holds_alternative<Options>(parsed))
      << (std::holds_alternative<std::string>(parsed) ? std::get<std::string>(parsed) : "");
  return std::holds_alternative<Options>(parsed) ? std::get<Options>(parsed) : Options{};
}

std::string UsageError(const std::vector<std::string>& args) {
  auto parsed = ParseOptions(args);
  EXPECT_TRUE(std::holds_alternative<std::string>(parsed));
  return std::holds_alternative<std::string>(parsed) ? std::get<std::string>(parsed) : "";
}

TEST(CheckconfOptionsTest, EveryFormOfEachOption) {
  EXPECT_TRUE(Parsed({"-q"}).quiet);
  EXPECT_TRUE(Parsed({"--quiet"}).quiet);
  EXPECT_TRUE(Parsed({"--strict"}).strict);
  EXPECT_EQ(Parsed({"--explain", "www.example.test"}).explain, "www.example.test");
  EXPECT_EQ(Parsed({"--explain=www.example.test"}).explain, "www.example.test");
  EXPECT_EQ(Parsed({"--explain", "-q"}).explain, "-q");  // the NAME is taken as it is
  EXPECT_TRUE(Parsed({"--help"}).help);
  EXPECT_TRUE(Parsed({"--version"}).version);
  EXPECT_EQ(Parsed({}).target, "");
  EXPECT_EQ(Parsed({"conf"}).target, "conf");
  EXPECT_EQ(Parsed({"-"}).target, "-");
  EXPECT_EQ(Parsed({"--", "-q"}).target, "-q");  // after "--" nothing is an option
  EXPECT_FALSE(Parsed({"--", "-q"}).quiet);
}

// Options combine in any order, before or after the target, and a repeated one is the same.
TEST(CheckconfOptionsTest, OptionsTogetherInAnyOrder) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-q", "--strict", "--explain", "a.test", "conf"},
        std::vector<std::string>{"conf", "--explain=a.test", "--strict", "-q"},
        std::vector<std::string>{"--strict", "--strict", "conf", "-q", "--explain", "a.test"}}) {
    const Options options = Parsed(args);
    EXPECT_TRUE(options.quiet);
    EXPECT_TRUE(options.strict);
    EXPECT_EQ(options.explain, "a.test");
    EXPECT_EQ(options.target, "conf");
  }
  // The last --explain wins.
  EXPECT_EQ(Parsed({"--explain", "a.test", "--explain=b.test"}).explain, "b.test");
}

TEST(CheckconfOptionsTest, UsageErrorsInTheirWholeWords) {
  EXPECT_EQ(UsageError({"--bogus"}), "unknown option --bogus");
  EXPECT_EQ(UsageError({"-Q"}), "unknown option -Q");
  EXPECT_EQ(UsageError({"--strict=yes"}), "unknown option --strict=yes");
  EXPECT_EQ(UsageError({"--explain"}), "option --explain needs a NAME");
  EXPECT_EQ(UsageError({"-q", "--explain"}), "option --explain needs a NAME");
  EXPECT_EQ(UsageError({"--explain="}), "--explain needs a NAME");
  EXPECT_EQ(UsageError({"a", "b"}), "more than one DIR or FILE: a and b");
  EXPECT_EQ(UsageError({"a", "--", "b"}), "more than one DIR or FILE: a and b");
}

}  // namespace
}  // namespace checkconf
