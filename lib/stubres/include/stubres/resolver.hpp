// The stub resolver: host lookups answered from the hosts file or by A and AAAA queries, as the
// system's name-service switch, resolver configuration and hosts file direct.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stubres/address.hpp"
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

// Why a lookup gave no address, for a reply that says so honestly.
enum class LookupFailure {
  kNone,
  kNoSuchHost,   // every candidate's queries said the name does not exist, or none could be asked
  kTimeout,      // no reply before the last try's deadline
  kRefused,      // the upstream port refused the datagrams
  kMisbehaving,  // the upstream's replies could not be used (server failure, refusal, bad form)
  kTransport,    // a socket, descriptor or network failure; no upstream port
  kNoAddress,    // every query was answered, the name exists, and it has no address
};

struct LookupResult {
  // Ordered; a name that is an address literal gives its own value. The text form is
  // AddressText's, made by whoever prints or asks for it.
  std::vector<Address> addresses;
  // The whole text: "lookup NAME on ENTRY: REASON" or "lookup NAME: REASON"; set only together
  // with an empty list.
  std::optional<std::string> error;
  // Set together with `error`. When some query went unanswered it is that query's failure
  // (the name's own candidate's when it has one), whatever the text says.
  LookupFailure failure = LookupFailure::kNone;
};

class SystemConfig;
class Exchanges;

// Safe for concurrent use from many threads and io_contexts.
class Resolver {
 public:
  explicit Resolver(Options options);
  ~Resolver();

  boost::asio::awaitable<LookupResult> LookupHost(std::string name);

 private:
  Options options_;
  std::unique_ptr<SystemConfig> config_;
  // Chosen once, from `exchange_ring`: the exchanges of a lookup's context.
  Exchanges& (*exchanges_of_)(const boost::asio::any_io_executor& executor);
};

}  // namespace stubres
