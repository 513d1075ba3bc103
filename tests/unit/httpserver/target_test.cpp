// Request targets: their forms and the canonical path.
#include "target.hpp"

#include <gtest/gtest.h>

namespace httpserver {
namespace {

TEST(CleanPathTest, Canonicalises) {
  // A trailing slash survives, but a final dot segment leaves none: "/a/b/../" gives "/a/" and
  // "/a/b/.." gives "/a".
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"a", "/a"},
      {"//a///b", "/a/b"},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/../a", "/a"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/a/b/", "/a/b/"},
      {"/a/.", "/a"},
      {"/...", "/..."},
      {"/a/..b", "/a/..b"},
      {"/.a/", "/.a/"},
      {"/a/../../", "/"},
  };
  // One string serves all the calls, so each result must replace the previous one, not extend it.
  std::string out;
  for (auto [in, want] : cases) {
    CleanPath(in, out);
    EXPECT_EQ(out, want) << in;
  }
}

TEST(SplitTargetTest, Forms) {
  // The first question mark ends the path; later ones belong to the query.
  auto t = SplitTarget("/p?q=1?x");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->path, "/p");
  EXPECT_EQ(t->query, "q=1?x");
  EXPECT_TRUE(SplitTarget("*")->asterisk);
  EXPECT_EQ(SplitTarget("http://h:80/x?y")->path, "/x");
  EXPECT_EQ(SplitTarget("mailto:x")->path, "");
  for (const char* bad : {"", "x", "1http://h/", "/a%2", "/a%g0", "/a\x7f"}) {
    EXPECT_FALSE(SplitTarget(bad)) << bad;
  }
}

}  // namespace
}  // namespace httpserver
