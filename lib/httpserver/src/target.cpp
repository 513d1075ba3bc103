/*
 * Takes a request target apart into path and query, and separately reduces a path to one canonical
 * spelling. SplitTarget copies nothing: its results are views into the caller's text, which must
 * outlive them. Neither function decodes %-escapes, so CleanPath treats "%2e%2e" as an ordinary
 * segment, not as "..".
 */
#include "target.hpp"

#include <cctype>

namespace httpserver {
namespace {

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool ValidEscapes(std::string_view path) {
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') continue;
    // Both digits must lie inside the path: in "/%4" the escape starts at 1, and 1 + 2 reaches the
    // size 3.
    if (i + 2 >= path.size()) return false;
    if (!IsHex(path[i + 1]) || !IsHex(path[i + 2])) return false;
    i += 2;
  }
  return true;
}

// Length of a leading "scheme:" (RFC 3986 section 3.1) without the colon; 0 when there is none.
size_t SchemeLength(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
  for (size_t i = 1; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ':') return i;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

}  // namespace

std::optional<Target> SplitTarget(std::string_view target) {
  for (char c : target) {
    // The cast keeps bytes from 0x80 up from comparing as negative and being refused where char is
    // signed.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return std::nullopt;
  }
  Target out;
  if (target == "*") {
    out.asterisk = true;
    return out;
  }
  std::string_view rest = target;
  if (rest.empty() || rest[0] != '/') {
    size_t scheme = SchemeLength(rest);
    if (scheme == 0) return std::nullopt;
    rest.remove_prefix(scheme + 1);
    if (rest.starts_with("//")) {
      size_t end = rest.find_first_of("/?", 2);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    } else if (!rest.starts_with("/")) {
      rest = {};  // opaque: no path, no query
    }
  }
  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    out.query = rest.substr(question + 1);
    out.has_query = true;
    rest = rest.substr(0, question);
  }
  // The query is already cut off, so a bad escape there does not fail the target.
  if (!ValidEscapes(rest)) return std::nullopt;
  out.path = rest;
  return out;
}

void CleanPath(std::string_view path, std::string& out) {
  // `path` must not view `out`, whose content is dropped here before the path is read.
  out.clear();
  out.push_back('/');  // (assign("/") trips a false g++ 12 -Wrestrict warning)
  size_t n = path.size();
  size_t r = 0;
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      // A "." that ends the path is taken here, so the next test can read path[r + 1] within
      // bounds.
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      // Drop the last segment, never the root.
      size_t slash = out.size() > 1 ? out.rfind('/', out.size() - 1) : 0;
      // "/a/b" has its last slash at 2 and shrinks to "/a"; "/a" has it at 0 and shrinks to "/".
      out.resize(slash == 0 ? 1 : slash);
    } else {
      if (out.size() > 1) out.push_back('/');
      while (r < n && path[r] != '/') out.push_back(path[r++]);
    }
  }
  if (!path.empty() && path.back() == '/' && out.size() > 1) out.push_back('/');
}

}  // namespace httpserver
