/*
 * Makes the text of a directory absolute and tidy. ExpandSearchDir drives the steps: variables are
 * replaced first, because their values may decide whether the text starts with "/", then a
 * relative result is put behind the working directory, and CleanPath comes last so that it sees
 * the whole path. Cleaning is purely textual, so symbolic links are not resolved.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "search.hpp"

namespace confstore {
namespace {

std::string Env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? std::string() : std::string(value);
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Replaces $NAME and ${NAME} by the variable's value, or nothing when unset. A "$" that starts no
// such reference is kept as written.
std::string ExpandEnv(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '$' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    if (text[i + 1] == '{') {
      const std::size_t close = text.find('}', i + 2);
      // At least one character is needed between the braces; "${}" and an unclosed "${A" are
      // copied as written.
      if (close != std::string_view::npos && close > i + 2) {
        out += Env(std::string(text.substr(i + 2, close - i - 2)));
        i = close;
        continue;
      }
    } else if (IsNameChar(text[i + 1])) {
      std::size_t end = i + 1;
      while (end < text.size() && IsNameChar(text[end])) ++end;
      out += Env(std::string(text.substr(i + 1, end - i - 1)));
      // The loop's own increment steps past the name: for "$AB/c", end is 3 and i becomes 2, so
      // "/" is read next.
      i = end - 1;
      continue;
    }
    out.push_back('$');
  }
  return out;
}

std::optional<std::string> WorkingDirectory() {
  std::vector<char> buf(256);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    // Only a buffer that is too small is worth a retry. Sizes double from 256, and the last one
    // tried is 2 MiB.
    if (errno != ERANGE || buf.size() > (1u << 20)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

}  // namespace

std::string CleanPath(std::string_view path) {
  const bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // "a/b/../c" becomes "a/c". A kept ".." is not removed by the next one, so "../.." stays
      // whole, while at the root it vanishes: "/../a" is "/a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);  // a relative path may climb above its start
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string ExpandSearchDir(std::string_view dir) {
  std::string text(dir);
  if (text == "$HOME" || text.starts_with("$HOME/")) text = Env("HOME") + text.substr(5);
  text = ExpandEnv(text);
  if (text.starts_with('/')) return CleanPath(text);
  const auto cwd = WorkingDirectory();
  if (!cwd) return {};
  return CleanPath(*cwd + "/" + text);
}

}  // namespace confstore
