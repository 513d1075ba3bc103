// Routing by path pattern.
#include "httpserver/router.hpp"

#include <gtest/gtest.h>

namespace httpserver {
namespace {

// The handlers record which pattern ran, so each case checks the choice and not just that
// something matched. A pattern ending in a slash covers the paths below it: "/a/c" goes to "/a/",
// but "/a" lacks the slash and falls to "/", and "/a/b" takes no "/a/b/c".
TEST(RouterTest, LongestPatternWins) {
  Router router;
  std::string hit;
  router.HandleFunc("/", [&](ResponseWriter&, const Request&) { hit = "root"; });
  router.HandleFunc("/a/", [&](ResponseWriter&, const Request&) { hit = "tree"; });
  router.HandleFunc("/a/b", [&](ResponseWriter&, const Request&) { hit = "exact"; });
  struct Sink : ResponseWriter {
    void Write(std::string_view) override {}
    void SetStatus(int) override {}
    void SetHeader(std::string_view, std::string_view) override {}
  } sink;
  const std::pair<const char*, const char*> cases[] = {
      {"/", "root"},     {"/a", "root"},     {"/a/", "tree"}, {"/a/c", "tree"},
      {"/a/b", "exact"}, {"/a/b/c", "tree"}, {"/z", "root"},
  };
  for (auto [path, want] : cases) {
    (*router.Match(path))(sink, Request{});
    EXPECT_EQ(hit, want) << path;
  }
}

}  // namespace
}  // namespace httpserver
