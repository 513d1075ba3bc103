#include "resolv_conf.hpp"

#include <algorithm>

#include "netutil/netutil.hpp"
#include "stubres/address.hpp"
#include "text_fields.hpp"

namespace stubres {
namespace {

constexpr size_t kMaxServers = 3;

std::string AbsoluteName(std::string_view name) {
  std::string text(name);
  if (text.empty() || text.back() != '.') text.push_back('.');
  return text;
}

void ApplyOption(std::string_view option, ResolvConf& conf) {
  auto number = [&](std::string_view prefix) -> std::optional<int> {
    if (option.substr(0, prefix.size()) != prefix) return std::nullopt;
    return LeadingNumber(option.substr(prefix.size()));
  };
  if (auto ndots = number("ndots:")) {
    conf.ndots = std::clamp(*ndots, 0, 15);
  } else if (auto timeout = number("timeout:")) {
    conf.timeout_seconds = std::max(*timeout, 1);
  } else if (auto attempts = number("attempts:")) {
    conf.attempts = std::max(*attempts, 1);
  } else if (option == "rotate") {
    conf.rotate = true;
  } else if (option == "single-request" || option == "single-request-reopen") {
    conf.single_request = true;
  } else if (option == "use-vc" || option == "usevc" || option == "tcp") {
    conf.use_vc = true;
  } else if (option == "trust-ad") {
    conf.trust_ad = true;
  } else if (option == "no-reload") {
    conf.no_reload = true;
  }
}

// Takes what follows the first dot: "a.example.org" gives "example.org.", while "host" and "host."
// give no search list.
std::vector<std::string> DefaultSearch(std::string_view hostname) {
  size_t dot = hostname.find('.');
  if (dot == std::string_view::npos || dot + 1 == hostname.size()) return {};
  return {AbsoluteName(hostname.substr(dot + 1))};
}

}  // namespace

ResolvConf ParseResolvConf(std::optional<std::string_view> content, std::string_view hostname) {
  ResolvConf conf;
  bool search_set = false;
  ForEachLine(content.value_or(""), [&](std::string_view line) {
    if (!line.empty() && (line[0] == ';' || line[0] == '#')) return;
    std::vector<std::string_view> fields = SplitFields(line);
    if (fields.empty()) return;
    std::string_view keyword = fields[0];
    if (keyword == "nameserver") {
      if (fields.size() < 2 || conf.servers.size() >= kMaxServers) return;
      // An address that does not parse is skipped and uses up none of the kMaxServers places.
      if (std::optional<Address> address = ParseAddress(fields[1])) {
        conf.servers.push_back(netutil::JoinHostPort(AddressText(*address), "53"));
      }
    } else if (keyword == "search" || keyword == "domain") {
      // The last such line wins, and even one without names keeps the hostname's domain from being
      // used.
      search_set = true;
      conf.search.clear();
      size_t last = keyword == "domain" ? std::min<size_t>(fields.size(), 2) : fields.size();
      for (size_t i = 1; i < last; ++i) {
        if (fields[i] != ".") conf.search.push_back(AbsoluteName(fields[i]));
      }
    } else if (keyword == "options") {
      for (size_t i = 1; i < fields.size(); ++i) ApplyOption(fields[i], conf);
    }
  });
  // The list must not stay empty: queries pick their server modulo its size.
  if (conf.servers.empty()) conf.servers = {"127.0.0.1:53", "[::1]:53"};
  if (!search_set) conf.search = DefaultSearch(hostname);
  return conf;
}

}  // namespace stubres
