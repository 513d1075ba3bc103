// The steps of one host lookup around its queries: the answers that need no query, the candidate
// names to ask in turn, and the result made of what their queries gave.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lookup_error.hpp"
#include "stubres/address.hpp"
#include "stubres/resolver.hpp"
#include "system_config.hpp"

namespace stubres {

struct QueryResult {
  std::vector<Address> addresses;
  // Set when the query failed or a record did not parse; apart, so that a query that waits
  // holds only a pointer for it.
  std::unique_ptr<QueryError> error;
  bool answered = false;  // a reply ended the query ("no such host" included)
};

class HostLookup {
 public:
  HostLookup(std::string name, bool strict_errors)
      : name_(std::move(name)), strict_errors_(strict_errors) {}

  // The steps before any query: the result when they settled the lookup, nothing when its
  // candidates have to be asked.
  std::optional<LookupResult> Prepare(SystemConfig& config);

  const ResolvConf& Conf() const { return *snapshot_.conf; }
  // The candidate to ask next; nullptr when done. The name stays where it is while the lookup
  // lives, also when the lookup is moved.
  const std::string* Next();
  // Takes the results of the candidate that Next gave last, in the order its queries finished;
  // their addresses and errors are moved out.
  void Collect(QueryResult& first, QueryResult& second);
  LookupResult Finish();

 private:
  // Keeps what a finished query's error (null: none) says about the lookup's failure.
  void NoteFailure(const QueryError* error, bool candidate_is_name);
  // The failure of a lookup that ends with no address and an error.
  LookupFailure Failure() const;

  std::string name_;
  bool strict_errors_;
  ConfigSnapshot snapshot_;
  std::vector<std::string> candidates_;
  size_t next_ = 0;
  std::unique_ptr<QueryError> remembered_;  // apart, as in QueryResult
  std::vector<Address> addresses_;
  bool every_name_error_ = true;  // every query so far said the name does not exist
  LookupFailure unsettled_ = LookupFailure::kNone;  // of a query without a usable reply
};

}  // namespace stubres
