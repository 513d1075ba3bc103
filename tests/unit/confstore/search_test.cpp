/*
 * Checks the path helpers behind the file search: lexical path cleaning, expansion of environment
 * variables in a search directory, and the choice of a decoding format. The expansion tests depend
 * on process-wide state, so their fixture sets known variables before each test and restores HOME
 * afterwards.
 */
#include "search.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace confstore {
namespace {

TEST(CleanPathTest, IsLexical) {
  // No file system access is needed: ".." removes the preceding name, is dropped at the root, and
  // is kept when a relative path climbs above its start, so "a/../../b" becomes "../b". A name
  // that merely begins with dots, like "..b", is ordinary.
  const std::pair<const char*, const char*> cases[] = {{"/", "/"},
                                                       {"//a///b//", "/a/b"},
                                                       {"/a/./b/.", "/a/b"},
                                                       {"/a/b/../c", "/a/c"},
                                                       {"/../a", "/a"},
                                                       {"/a/b/../..", "/"},
                                                       {"a/../../b", "../b"},
                                                       {"", "."},
                                                       {"/a/..b/c", "/a/..b/c"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(CleanPath(in), out) << in;
}

class ExpandSearchDirTest : public testing::Test {
 protected:
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    cwd_ = buf;
    const char* home = std::getenv("HOME");
    // Copies the text before setenv below can invalidate the pointer from getenv; nullopt records
    // that HOME was not set at all.
    saved_home_ = home ? std::optional<std::string>(home) : std::nullopt;
    setenv("HOME", "/home/op", 1);
    setenv("CONFSTORE_SUB", "etc/dns", 1);
    unsetenv("CONFSTORE_UNSET");
  }
  void TearDown() override {
    if (saved_home_)
      setenv("HOME", saved_home_->c_str(), 1);
    else
      unsetenv("HOME");
    unsetenv("CONFSTORE_SUB");
  }
  std::string cwd_;
  std::optional<std::string> saved_home_;
};

TEST_F(ExpandSearchDirTest, ExpandsAndMakesAbsolute) {
  // An unset variable expands to nothing and the cleaning then removes the doubled slash, so
  // "/srv/$CONFSTORE_UNSET/a" gives "/srv/a". A "$" without a name after it stays literal.
  const std::pair<std::string, std::string> cases[] = {
      {"$HOME", "/home/op"},
      {"$HOME/", "/home/op"},
      {"$HOME/conf/../dns/", "/home/op/dns"},
      {"/srv/$CONFSTORE_SUB", "/srv/etc/dns"},
      {"/srv/${CONFSTORE_SUB}x", "/srv/etc/dnsx"},
      {"/srv/$CONFSTORE_UNSET/a", "/srv/a"},
      {"/srv/${CONFSTORE_UNSET}", "/srv"},
      {"/a$", "/a$"},
      {"/a/$/b", "/a/$/b"},
      {"./", cwd_},
      {".", cwd_},
      {"sub//dir/", cwd_ + "/sub/dir"},
      {"$HOMEX", cwd_},  // an unset variable named HOMEX, not $HOME followed by X
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ExpandSearchDir(in), out) << in;
}

TEST(FormatOfTest, TypeOrOwnExtensionMustBeKnown) {
  EXPECT_EQ(FormatOf("yml", "/d/dns.json"), "yml");
  EXPECT_EQ(FormatOf("", "/d/dns.json"), "json");
  EXPECT_EQ(FormatOf("", "/d.x/dns.ini"), "ini");
  // The dot belongs to the directory, so the file has no extension.
  EXPECT_EQ(FormatOf("", "/d.yml/dns"), std::nullopt);
  EXPECT_EQ(FormatOf("YML", "/d/dns.yml"), std::nullopt);
  // An unknown explicit type is not rescued by the file's good extension.
  EXPECT_EQ(FormatOf("xml", "/d/dns.yml"), std::nullopt);
  EXPECT_EQ(FormatOf("", "/d/dns."), std::nullopt);
}

}  // namespace
}  // namespace confstore
