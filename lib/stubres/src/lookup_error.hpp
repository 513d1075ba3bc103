// The one error a failed lookup reports.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "stubres/resolver.hpp"

namespace stubres {

struct QueryError {
  std::string server;  // the server entry of the try; empty when the error names none
  std::string reason;
  LookupFailure failure = LookupFailure::kTransport;
};

// Keeps the first failed query's error, replaced by every later one whose candidate is the looked
// up name made absolute; an error that is kept is moved in.
void RememberError(std::unique_ptr<QueryError>& remembered, std::unique_ptr<QueryError> error,
                   bool candidate_is_name);

// "lookup NAME on SERVER: REASON", or "lookup NAME: REASON" without a server.
std::string ErrorText(std::string_view name, const QueryError& error);

}  // namespace stubres
