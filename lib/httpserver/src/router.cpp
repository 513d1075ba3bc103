/*
 * Keeps the patterns sorted longest first, so that Match can take the first entry that fits and
 * still return the most specific one.
 */
#include "httpserver/router.hpp"

#include <algorithm>

#include "stdlog/stdlog.hpp"

namespace httpserver {

void Router::HandleFunc(std::string pattern, HandlerFunc handler) {
  if (pattern.empty() || pattern[0] != '/') {
    stdlog::Fatalf("http: invalid pattern %s", pattern.c_str());
  }
  if (std::any_of(entries_.begin(), entries_.end(),
                  [&](const Entry& e) { return e.pattern == pattern; })) {
    stdlog::Fatalf("http: multiple registrations for %s", pattern.c_str());
  }
  // Patterns of equal length stay in order of registration, which cannot affect Match: two
  // different ones never fit the same path.
  auto at = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.pattern.size() < pattern.size(); });
  entries_.insert(at, Entry{std::move(pattern), std::move(handler)});
}

const HandlerFunc* Router::Match(std::string_view path) const {
  for (const Entry& e : entries_) {
    bool subtree = e.pattern.back() == '/';
    // "/img/" takes "/img/a.png" but not "/img"; "/img" takes only itself.
    if (subtree ? path.starts_with(e.pattern) : path == e.pattern) return &e.handler;
  }
  return nullptr;
}

Router& DefaultRouter() {
  static Router router;
  return router;
}

}  // namespace httpserver
