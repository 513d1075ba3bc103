// The queries of one candidate name: an A and an AAAA query, each asked over the tries of the
// resolver configuration.
#pragma once

#include <array>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <exception>
#include <optional>
#include <string_view>
#include <vector>

#include "lookup_error.hpp"
#include "resolv_conf.hpp"
#include "stubres/address.hpp"
#include "stubres/dial.hpp"

namespace stubres {

class SystemConfig;

struct QueryResult {
  std::vector<Address> addresses;
  std::optional<QueryError> error;  // set when the query failed or a record did not parse
  bool answered = false;            // a reply ended the query ("no such host" included)
};

// The A and AAAA results, in the order in which the queries finished.
using CandidateResults = std::array<QueryResult, 2>;
// Gets the first exception that a dial threw, if any.
using CandidateHandler = boost::asio::any_completion_handler<void(std::exception_ptr)>;

// Asks the A and AAAA queries of the absolute name `candidate` at the same time, or A then AAAA
// with "single-request"; each query passes over the server entries from the one that `config`
// gives when it starts, one try each, until a reply settles it. The results are written to
// `results` before the handler runs; dials and handlers run on `executor`. A waiting query is a
// small object driven by its sockets' readiness and deadlines, so a lookup in flight holds no
// coroutine frame for it. `dial`, `config`, `conf`, `candidate` and `results` must outlive the
// completion.
void AskCandidate(const boost::asio::any_io_executor& executor, const Dialer& dial,
                  SystemConfig& config, const ResolvConf& conf, std::string_view candidate,
                  CandidateResults& results, CandidateHandler handler);

}  // namespace stubres
