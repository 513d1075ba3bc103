#include "checkconf/load.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>

#include "dns/settings.hpp"

namespace checkconf {
namespace {

constexpr std::string_view kConfigName = "dns.yml";

// `path` relative to the working directory when it lies below it, so messages stay short.
std::string Shown(const std::string& path) {
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  // The slash keeps "/etc/dns" from matching "/etc/dns2/dns.yml".
  const std::string prefix = std::string(cwd) + "/";
  return path.starts_with(prefix) ? path.substr(prefix.size()) : path;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
std::string_view FileName(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// The kind of file the store refused as not regular, in the checker's words.
std::string NotRegularText(const std::string& path) {
  // stat follows symbolic links, so the kind named is that of the link's target.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "not a regular file";  // replaced since the read
  const char* what = S_ISDIR(st.st_mode)    ? "a directory"
                     : S_ISFIFO(st.st_mode) ? "a FIFO"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                     : S_ISCHR(st.st_mode)  ? "a character device"
                     : S_ISBLK(st.st_mode)  ? "a block device"
                                            : "of an unknown kind";
  return std::string("not a regular file (it is ") + what + ")";
}

// Line `number` of the file (from 1), or "" when it has none.
std::string LineAt(const std::string& path, std::size_t number) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  for (std::size_t n = 0; n < number && std::getline(in, line); ++n) {
  }
  return in ? line : std::string();
}

// The text written at `at` up to the next blank or ":", for naming a key in a message.
std::string TokenAt(const std::string& path, const confstore::Position& at) {
  const std::string line = LineAt(path, at.line);
  if (at.column == 0 || at.column > line.size()) return {};
  const std::string rest = line.substr(at.column - 1);
  return rest.substr(0, rest.find_first_of(" \t:"));
}

// `at` is a tab among the blanks that open its line: the parser's own text does not say so.
bool IsIndentTab(const std::string& path, const confstore::Position& at) {
  const std::string line = LineAt(path, at.line);
  return at.column != 0 && at.column <= line.size() && line[at.column - 1] == '\t' &&
         line.find_first_not_of(" \t") >= at.column - 1;
}

Finding DecodeFinding(const std::string& path, const confstore::Diagnostics& diag) {
  using Kind = Finding::Kind;
  if (diag.context == "while scanning an alias") {
    const std::string token = TokenAt(path, diag.context_at);
    if (token.starts_with("*.")) {
      return {Kind::kError, diag.context_at,
              "unquoted wildcard name " + token + ": a plain * starts an alias; write it in " +
                  "quotes: \"" + token + "\""};
    }
  }
  if (IsIndentTab(path, diag.at)) {
    return {Kind::kError, diag.at,
            "tab in indentation: YAML indents with spaces only; replace the tab with spaces"};
  }
  if (diag.earlier.line != 0) {
    return {Kind::kError, diag.at,
            "duplicate key " + TokenAt(path, diag.at) + ": " + diag.problem + " (first at " +
                Place(diag.earlier) + ")"};
  }
  std::string text = diag.problem;
  if (!diag.context.empty()) text += " " + diag.context + " at " + Place(diag.context_at);
  return {Kind::kError, diag.at, text};
}

// Reads `path` (already known to be the file to take) into `loaded`.
void ReadInto(Loaded& loaded, const std::string& path, bool searched) {
  // The store refuses a FIFO, device or socket at once, without opening it.
  const auto failure = searched ? loaded.store.ReadWithReason(&loaded.diag)
                                : loaded.store.ReadFileWithReason(path, &loaded.diag);
  if (!failure) {
    loaded.applied = true;
  } else if (failure->reason == confstore::ReadFailure::kNotRegularFile) {
    // No place is given, as nothing was decoded.
    loaded.findings.push_back({Finding::Kind::kError, {}, NotRegularText(path)});
  } else if (loaded.diag.problem.empty()) {
    // An empty problem means there is no decode error to describe, so the failure's own text is
    // used.
    loaded.findings.push_back({Finding::Kind::kError, {}, failure->text});
  } else {
    loaded.findings.push_back(DecodeFinding(path, loaded.diag));
  }
}

}  // namespace

Loaded LoadFromDir(const std::string& dir) {
  Loaded loaded;
  // "/etc" becomes "/etc/", while "/etc/" and "" stay as they are; "" then turns into "./" for the
  // search.
  const std::string base = dir.empty() || dir.ends_with('/') ? dir : dir + "/";
  dns::ConfigureStore(loaded.store, (base.empty() ? "./" : base) + std::string(kConfigName));
  const std::vector<std::string> candidates = loaded.store.Candidates();
  if (candidates.empty()) {
    loaded.file = base.empty() ? "." : dir;
    loaded.findings.push_back(
        {Finding::Kind::kError,
         {},
         "no dns.yml here, nor any other dns.* file the daemon looks for: it starts with every "
         "key absent"});
    return loaded;
  }
  // The first candidate is the one the store reads. ReadInto lets the store search again and uses
  // this path for messages.
  const std::string& taken = candidates.front();
  loaded.file = Shown(taken);
  for (const std::string& other : candidates) {
    // A dns.yml further down the list is never reached, which a user would hardly expect, hence
    // the warning.
    if (FileName(other) == kConfigName && other != taken) {
      loaded.findings.push_back({Finding::Kind::kWarning,
                                 {},
                                 "read instead of " + Shown(other) +
                                     ", which it shadows: the daemon never reads " + Shown(other)});
    }
  }
  ReadInto(loaded, taken, /*searched=*/true);
  return loaded;
}

Loaded LoadFile(const std::string& path) {
  Loaded loaded;
  loaded.file = path;
  ReadInto(loaded, path, /*searched=*/false);
  return loaded;
}

}  // namespace checkconf
