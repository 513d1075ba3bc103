// The resolver configuration file: server entries, search list and options.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stubres {

struct ResolvConf {
  std::vector<std::string> servers;  // "address:53", IPv6 in brackets; at most 3
  std::vector<std::string> search;   // absolute suffixes
  int ndots = 1;                     // 0..15
  int timeout_seconds = 5;           // at least 1
  int attempts = 2;                  // at least 1
  bool rotate = false;
  bool single_request = false;
  bool use_vc = false;
  bool trust_ad = false;
  bool no_reload = false;
};

// Parses the file's content (nullopt: missing or unreadable). `hostname` is the system host name,
// whose part after its first dot is the search list when the file sets none.
ResolvConf ParseResolvConf(std::optional<std::string_view> content, std::string_view hostname);

}  // namespace stubres
