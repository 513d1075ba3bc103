#include "host_lookup.hpp"

#include "names.hpp"
#include "rfc6724.hpp"

namespace stubres {

std::optional<LookupResult> HostLookup::Prepare(SystemConfig& config) {
  const QueryError kNoSuchHost{"", "no such host"};
  const LookupResult no_such_host{{}, ErrorText(name_, kNoSuchHost), LookupFailure::kNoSuchHost};
  if (name_.empty()) return no_such_host;
  if (std::optional<Address> literal = ParseAddress(name_)) {
    return LookupResult{{std::move(*literal)}, std::nullopt};
  }
  snapshot_ = config.Current(Clock::now());
  const std::vector<Source>& order = *snapshot_.order;
  if (order.front() == Source::kFiles) {
    std::vector<Address> listed = snapshot_.hosts->Lookup(name_);
    if (!listed.empty()) return LookupResult{std::move(listed), std::nullopt};
    if (order.size() == 1) return no_such_host;
  }
  if (!IsValidHostName(name_)) return no_such_host;
  candidates_ = BuildCandidates(name_, *snapshot_.conf);
  return std::nullopt;
}

const std::string* HostLookup::Next() {
  if (!addresses_.empty() || next_ == candidates_.size()) return nullptr;
  return &candidates_[next_++];
}

void HostLookup::Collect(QueryResult& first, QueryResult& second) {
  // Every candidate is absolute: the name's own one is the name with at most a dot added.
  const std::string& candidate = candidates_[next_ - 1];
  bool is_name = candidate.starts_with(name_) && candidate.size() - name_.size() <= 1;
  std::vector<Address> found;
  bool discard = false;
  for (QueryResult* result : {&first, &second}) {
    if (found.empty()) {
      found = std::move(result->addresses);
    } else {
      found.insert(found.end(), result->addresses.begin(), result->addresses.end());
    }
    NoteFailure(result->error.get(), is_name);
    if (result->error) RememberError(remembered_, std::move(result->error), is_name);
    // Strict errors: a query that no reply settled spoils the other type's addresses.
    discard = discard || (strict_errors_ && !result->answered);
  }
  if (!discard) addresses_ = std::move(found);
}

void HostLookup::NoteFailure(const QueryError* error, bool candidate_is_name) {
  const LookupFailure failure = error ? error->failure : LookupFailure::kNone;
  if (failure == LookupFailure::kNoSuchHost) return;
  every_name_error_ = false;
  if (failure == LookupFailure::kNone || failure == LookupFailure::kNoAddress) return;
  // A query that no usable reply settled: as the remembered error, the name's own one last.
  if (unsettled_ == LookupFailure::kNone || candidate_is_name) unsettled_ = failure;
}

LookupFailure HostLookup::Failure() const {
  if (unsettled_ != LookupFailure::kNone) return unsettled_;
  return every_name_error_ ? LookupFailure::kNoSuchHost : LookupFailure::kNoAddress;
}

LookupResult HostLookup::Finish() {
  const std::vector<Source>& order = *snapshot_.order;
  if (addresses_.size() >= 2) SortDestinations(addresses_);
  if (addresses_.empty() && order.front() == Source::kDns && order.size() == 2) {
    std::vector<Address> listed = snapshot_.hosts->Lookup(name_);
    if (!listed.empty()) return {std::move(listed), std::nullopt};
  }
  if (addresses_.empty() && remembered_) return {{}, ErrorText(name_, *remembered_), Failure()};
  return {std::move(addresses_), std::nullopt};
}

}  // namespace stubres
