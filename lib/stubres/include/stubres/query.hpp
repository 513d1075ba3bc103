// One query: a candidate name and record type asked over the tries of the resolver
// configuration.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stubres/address.hpp"
#include "stubres/dial.hpp"
#include "stubres/lookup_error.hpp"
#include "stubres/resolv_conf.hpp"

namespace stubres {

struct QueryResult {
  std::vector<Address> addresses;
  std::optional<QueryError> error;  // set when the query failed or a record did not parse
  bool answered = false;            // a reply ended the query ("no such host" included)
};

// Passes over the server entries from `start` on, one try each, until a reply settles the query.
// `conf` and `dial` must outlive the query.
boost::asio::awaitable<QueryResult> RunQuery(const Dialer& dial, const ResolvConf& conf,
                                             size_t start, std::string candidate, uint16_t type);

}  // namespace stubres
