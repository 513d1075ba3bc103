// The command line of yamldns-checkconf.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace checkconf {

struct Options {
  std::string target;  // DIR or FILE; empty: the working directory
  bool quiet = false;
  bool strict = false;  // warnings about parts without effect are errors
  std::optional<std::string> explain;
  bool help = false;
  bool version = false;
};

// The options, or the text of a usage error.
std::variant<Options, std::string> ParseOptions(const std::vector<std::string>& args);

extern const char kUsage[];

}  // namespace checkconf
