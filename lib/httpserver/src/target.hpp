// The request target: its forms, and the canonical form of a path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace httpserver {

struct Target {
  bool asterisk = false;   // the target "*"
  std::string_view path;   // escaped form; empty for an absolute URI without a path
  std::string_view query;  // after the first "?", without it
  bool has_query = false;
};

// Splits an origin-form ("/p?q"), absolute-form ("scheme://host/p?q", "scheme:opaque") or
// asterisk-form target. Nothing for other texts, control bytes, or a path with a bad %-escape.
std::optional<Target> SplitTarget(std::string_view target);

// The canonical path: "/" in front, repeated slashes collapsed, "." and ".." segments resolved,
// a trailing slash kept. Written to `out`.
void CleanPath(std::string_view path, std::string& out);

}  // namespace httpserver
