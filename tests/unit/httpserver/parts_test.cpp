// The small pieces: path cleaning, target forms, routing, sniffing, dates.
#include <gtest/gtest.h>

#include "http_date.hpp"
#include "httpserver/router.hpp"
#include "sniff.hpp"
#include "target.hpp"

namespace httpserver {
namespace {

// Checks the request-handling helpers directly, without a server or a connection. Most tests run a
// table of inputs and expected results through one function and name the failing input. Router
// handlers record which of them ran, so the routing test looks at that string and not at written
// output.
TEST(CleanPathTest, Canonicalises) {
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
  // One string serves the whole table, so CleanPath has to replace what the previous case left in
  // it.
  std::string out;
  for (auto [in, want] : cases) {
    CleanPath(in, out);
    EXPECT_EQ(out, want) << in;
  }
}

TEST(SplitTargetTest, Forms) {
  auto t = SplitTarget("/p?q=1?x");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->path, "/p");
  // Only the first question mark splits the target; the second belongs to the query.
  EXPECT_EQ(t->query, "q=1?x");
  EXPECT_TRUE(SplitTarget("*")->asterisk);
  EXPECT_EQ(SplitTarget("http://h:80/x?y")->path, "/x");
  // A scheme without a path is still accepted, with an empty path.
  EXPECT_EQ(SplitTarget("mailto:x")->path, "");
  // In order: empty, neither slash nor scheme, scheme starting with a digit, cut-off escape,
  // non-hex escape, control character.
  for (const char* bad : {"", "x", "1http://h/", "/a%2", "/a%g0", "/a\x7f"}) {
    EXPECT_FALSE(SplitTarget(bad)) << bad;
  }
}

TEST(RouterTest, LongestPatternWins) {
  Router router;
  std::string hit;
  router.HandleFunc("/", [&](ResponseWriter&, const Request&) { hit = "root"; });
  router.HandleFunc("/a/", [&](ResponseWriter&, const Request&) { hit = "tree"; });
  router.HandleFunc("/a/b", [&](ResponseWriter&, const Request&) { hit = "exact"; });
  struct Sink : ResponseWriter {
    void Write(std::string_view) override {}
  } sink;
  // "/a" goes to the root because the pattern "/a/" needs its slash, while "/a/b/c" falls back to
  // the tree because "/a/b" matches only itself.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "root"},     {"/a", "root"},     {"/a/", "tree"}, {"/a/c", "tree"},
      {"/a/b", "exact"}, {"/a/b/c", "tree"}, {"/z", "root"},
  };
  for (auto [path, want] : cases) {
    (*router.Match(path))(sink, Request{});
    EXPECT_EQ(hit, want) << path;
  }
}

TEST(SniffTest, DetectsCommonTypes) {
  // The inputs are std::string so that one can hold a NUL byte, which needs the explicit length 5.
  // "<pre>" stays plain text although it begins with "<p": the tag name must end there.
  const std::pair<std::string, const char*> cases[] = {
      {"Hello, World!", "text/plain; charset=utf-8"},
      {"", "text/plain; charset=utf-8"},
      {"  <HtMl><body>", "text/html; charset=utf-8"},
      {"<!DOCTYPE html>", "text/html; charset=utf-8"},
      {"<p>", "text/html; charset=utf-8"},
      {"<pre>", "text/plain; charset=utf-8"},
      {"<?xml version", "text/xml; charset=utf-8"},
      {"%PDF-1.4", "application/pdf"},
      {"GIF89a...", "image/gif"},
      {"\x89PNG\r\n\x1A\nxxxx", "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
      {"\xFE\xFFtext", "text/plain; charset=utf-16be"},
      {"RIFF\x01\x02\x03\x04WEBPVP8 ", "image/webp"},
      {std::string("ab\0cd", 5), "application/octet-stream"},
      {std::string(600, 'a') + '\x01', "text/plain; charset=utf-8"},  // past the sniffed prefix
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(DetectContentType(body), want) << body;
}

TEST(HttpDateTest, ImfFixdate) {
  EXPECT_EQ(HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

}  // namespace
}  // namespace httpserver
