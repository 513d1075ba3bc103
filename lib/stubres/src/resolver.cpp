#include "stubres/resolver.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "names.hpp"
#include "query.hpp"
#include "rfc6724.hpp"
#include "system_config.hpp"

namespace stubres {
namespace {

namespace asio = boost::asio;

std::vector<std::string> Texts(const std::vector<Address>& addresses) {
  std::vector<std::string> texts;
  texts.reserve(addresses.size());
  for (const Address& address : addresses) texts.push_back(AddressText(address));
  return texts;
}

// What one lookup keeps between the queries of its candidates. The lookup's coroutine holds only
// this, so its frame stays small while the queries wait.
class HostLookup {
 public:
  // `name` must outlive the lookup.
  HostLookup(const std::string& name, bool strict_errors)
      : name_(name), strict_errors_(strict_errors) {}

  // The steps before any query. False when they settled the lookup.
  bool Prepare(SystemConfig& config) {
    const QueryError kNoSuchHost{"", "no such host"};
    if (name_.empty()) return Settle({{}, ErrorText(name_, kNoSuchHost)});
    if (ParseAddress(name_)) return Settle({{name_}, std::nullopt});
    snapshot_ = config.Current(Clock::now());
    const std::vector<Source>& order = *snapshot_.order;
    if (order.front() == Source::kFiles) {
      std::vector<std::string> listed = snapshot_.hosts->Lookup(name_);
      if (!listed.empty()) return Settle({std::move(listed), std::nullopt});
      if (order.size() == 1) return Settle({{}, ErrorText(name_, kNoSuchHost)});
    }
    if (!IsValidHostName(name_)) return Settle({{}, ErrorText(name_, kNoSuchHost)});
    candidates_ = BuildCandidates(name_, *snapshot_.conf);
    return true;
  }

  const ResolvConf& Conf() const { return *snapshot_.conf; }
  // The candidate to ask next, with fresh results for its queries; nullptr when done.
  const std::string* Next() {
    if (!addresses_.empty() || next_ == candidates_.size()) return nullptr;
    results_ = CandidateResults();
    return &candidates_[next_++];
  }
  CandidateResults& Results() { return results_; }

  // Takes the results of the candidate that Next gave last.
  void Collect() {
    // Every candidate is absolute: the name's own one is the name with at most a dot added.
    const std::string& candidate = candidates_[next_ - 1];
    bool is_name = candidate.starts_with(name_) && candidate.size() - name_.size() <= 1;
    std::vector<Address> found;
    bool discard = false;
    for (QueryResult& result : results_) {
      found.insert(found.end(), result.addresses.begin(), result.addresses.end());
      if (result.error) RememberError(remembered_, *result.error, is_name);
      // Strict errors: a query that no reply settled spoils the other type's addresses.
      discard = discard || (strict_errors_ && !result.answered);
    }
    results_ = CandidateResults();
    if (!discard) addresses_ = std::move(found);
  }

  LookupResult Finish() {
    if (settled_) return std::move(*settled_);
    const std::vector<Source>& order = *snapshot_.order;
    if (addresses_.size() >= 2) SortDestinations(addresses_);
    if (addresses_.empty() && order.front() == Source::kDns && order.size() == 2) {
      std::vector<std::string> listed = snapshot_.hosts->Lookup(name_);
      if (!listed.empty()) return {std::move(listed), std::nullopt};
    }
    if (addresses_.empty() && remembered_) return {{}, ErrorText(name_, *remembered_)};
    return {Texts(addresses_), std::nullopt};
  }

 private:
  bool Settle(LookupResult result) {
    settled_ = std::move(result);
    return false;
  }

  const std::string& name_;
  bool strict_errors_;
  ConfigSnapshot snapshot_;
  std::vector<std::string> candidates_;
  size_t next_ = 0;
  CandidateResults results_;
  std::optional<QueryError> remembered_;
  std::vector<Address> addresses_;
  std::optional<LookupResult> settled_;
};

// Waits once for both queries of the lookup's next candidate.
asio::awaitable<void> Ask(const Dialer& dial, SystemConfig& config, HostLookup& lookup,
                          const std::string& candidate) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
      [](auto handler, const Dialer* dial, SystemConfig* config, HostLookup* lookup,
         const std::string* candidate) {
        asio::any_io_executor executor = asio::get_associated_executor(handler);
        AskCandidate(executor, *dial, *config, lookup->Conf(), *candidate, lookup->Results(),
                     std::move(handler));
      },
      asio::use_awaitable, &dial, &config, &lookup, &candidate);
}

}  // namespace

Resolver::Resolver(Options options)
    : options_(std::move(options)), config_(std::make_unique<SystemConfig>(options_.files)) {}

Resolver::~Resolver() = default;

asio::awaitable<LookupResult> Resolver::LookupHost(std::string name) {
  HostLookup lookup(name, options_.strict_errors);
  if (lookup.Prepare(*config_)) {
    while (const std::string* candidate = lookup.Next()) {
      co_await Ask(options_.dial, *config_, lookup, *candidate);
      lookup.Collect();
    }
  }
  co_return lookup.Finish();
}

}  // namespace stubres
