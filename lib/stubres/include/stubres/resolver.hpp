// The stub resolver: host lookups answered from the hosts file or by A and AAAA queries, as the
// system's name-service switch, resolver configuration and hosts file direct.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stubres/dial.hpp"

namespace stubres {

struct SystemFiles {
  std::string nsswitch = "/etc/nsswitch.conf";
  std::string resolv_conf = "/etc/resolv.conf";
  std::string hosts = "/etc/hosts";
};

struct Options {
  Dialer dial;  // opens the socket of every exchange
  // When set, a failed query of one record type fails the whole lookup.
  bool strict_errors = false;
  // The exchanges run on an io_uring ring of each context's own where the kernel gives one, else
  // on a readiness (epoll) set; false keeps them on the set.
  bool exchange_ring = true;
  SystemFiles files;
};

struct LookupResult {
  std::vector<std::string> addresses;  // ordered address texts
  // The whole text: "lookup NAME on ENTRY: REASON" or "lookup NAME: REASON"; set only together
  // with an empty list.
  std::optional<std::string> error;
};

class SystemConfig;

// Safe for concurrent use from many threads and io_contexts.
class Resolver {
 public:
  explicit Resolver(Options options);
  ~Resolver();

  boost::asio::awaitable<LookupResult> LookupHost(std::string name);

 private:
  Options options_;
  std::unique_ptr<SystemConfig> config_;
};

}  // namespace stubres
