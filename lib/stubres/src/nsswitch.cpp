/*
 * Turns the hosts line of the switch configuration into the sources a lookup consults, in order.
 * HostsSources extracts the raw names, and ParseNsswitch maps them to files and DNS, falling back
 * to files then DNS when there is nothing to map.
 */
#include "nsswitch.hpp"

#include <string>

#include "text_fields.hpp"

namespace stubres {
namespace {

// The source names of the first "hosts" line, status actions in brackets left out; nullopt
// without such a line.
std::optional<std::vector<std::string>> HostsSources(std::string_view content) {
  std::optional<std::vector<std::string>> found;
  ForEachLine(content, [&](std::string_view line) {
    // Later lines are still visited, but the first hosts line stands, even one with no sources.
    if (found) return;
    line = line.substr(0, line.find('#'));
    size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) return;
    line.remove_prefix(start);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::vector<std::string_view> key = SplitFields(line.substr(0, colon));
    if (key.size() != 1 || key[0] != "hosts") return;
    std::vector<std::string> sources;
    std::string_view rest = line.substr(colon + 1);
    // "files [NOTFOUND=return] dns" yields files, skips past the bracket, then yields dns; an
    // unclosed bracket drops the rest of the line.
    while (!rest.empty()) {
      size_t open = rest.find('[');
      for (std::string_view field : SplitFields(rest.substr(0, open))) {
        sources.emplace_back(field);
      }
      if (open == std::string_view::npos) break;
      size_t close = rest.find(']', open);
      if (close == std::string_view::npos) break;
      rest.remove_prefix(close + 1);
    }
    found = std::move(sources);
  });
  return found;
}

}  // namespace

std::vector<Source> ParseNsswitch(std::optional<std::string_view> content) {
  const std::vector<Source> kDefault = {Source::kFiles, Source::kDns};
  if (!content) return kDefault;
  std::optional<std::vector<std::string>> sources = HostsSources(*content);
  if (!sources || sources->empty()) return kDefault;
  // Needs its own pass, since "dns" may come after the module names it affects.
  bool has_dns = false;
  for (const std::string& source : *sources) has_dns = has_dns || source == "dns";
  std::vector<Source> order;
  auto add = [&](Source source) {
    for (Source seen : order) {
      if (seen == source) return;
    }
    order.push_back(source);
  };
  for (const std::string& source : *sources) {
    if (source == "files") {
      add(Source::kFiles);
    } else if (source == "dns" || !has_dns) {
      // A module name stands for DNS only on a line that does not name "dns" itself.
      add(Source::kDns);
    }
  }
  // Never empty, which HostLookup relies on when it calls front(): a line naming neither files nor
  // dns gives DNS alone.
  return order;
}

}  // namespace stubres
