/*
 * Chooses which query error a lookup keeps and words it for the caller.
 */
#include "lookup_error.hpp"

namespace stubres {

void RememberError(std::unique_ptr<QueryError>& remembered, std::unique_ptr<QueryError> error,
                   bool candidate_is_name) {
  // Errors of "a.corp.", "a.lan." and "a." in turn leave that of "a."; asked first, "a." keeps its
  // place too.
  if (!remembered || candidate_is_name) remembered = std::move(error);
}

std::string ErrorText(std::string_view name, const QueryError& error) {
  std::string text = "lookup ";
  text.append(name);
  if (!error.server.empty()) text.append(" on ").append(error.server);
  return text.append(": ").append(error.reason);
}

}  // namespace stubres
