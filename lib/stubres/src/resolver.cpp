#include "stubres/resolver.hpp"

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "dnswire/message.hpp"
#include "stubres/names.hpp"
#include "stubres/query.hpp"
#include "stubres/rfc6724.hpp"
#include "stubres/system_config.hpp"

namespace stubres {
namespace {

namespace asio = boost::asio;

// The A and AAAA queries of one candidate, in the order in which they finished.
asio::awaitable<std::vector<QueryResult>> AskCandidate(const Dialer& dial, SystemConfig& config,
                                                       const ResolvConf& conf,
                                                       const std::string& candidate) {
  std::vector<QueryResult> results;
  if (conf.single_request) {
    results.push_back(
        co_await RunQuery(dial, conf, config.NextStart(conf), candidate, dnswire::kTypeA));
    results.push_back(
        co_await RunQuery(dial, conf, config.NextStart(conf), candidate, dnswire::kTypeAAAA));
    co_return results;
  }
  auto executor = co_await asio::this_coro::executor;
  size_t start_a = config.NextStart(conf);
  size_t start_aaaa = config.NextStart(conf);
  auto [order, error_a, a, error_aaaa, aaaa] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, RunQuery(dial, conf, start_a, candidate, dnswire::kTypeA),
                         asio::deferred),
          asio::co_spawn(executor, RunQuery(dial, conf, start_aaaa, candidate, dnswire::kTypeAAAA),
                         asio::deferred))
          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  if (error_a) std::rethrow_exception(error_a);
  if (error_aaaa) std::rethrow_exception(error_aaaa);
  results.push_back(std::move(order[0] == 0 ? a : aaaa));
  results.push_back(std::move(order[0] == 0 ? aaaa : a));
  co_return results;
}

std::vector<std::string> Texts(const std::vector<Address>& addresses) {
  std::vector<std::string> texts;
  texts.reserve(addresses.size());
  for (const Address& address : addresses) texts.push_back(AddressText(address));
  return texts;
}

}  // namespace

Resolver::Resolver(Options options)
    : options_(std::move(options)), config_(std::make_unique<SystemConfig>(options_.files)) {}

Resolver::~Resolver() = default;

asio::awaitable<LookupResult> Resolver::LookupHost(std::string name) {
  const QueryError kNoSuchHost{"", "no such host"};
  if (name.empty()) co_return LookupResult{{}, ErrorText(name, kNoSuchHost)};
  if (ParseAddress(name)) co_return LookupResult{{name}, std::nullopt};

  ConfigSnapshot snapshot = config_->Current(Clock::now());
  const std::vector<Source>& order = *snapshot.order;
  if (order.front() == Source::kFiles) {
    std::vector<std::string> listed = snapshot.hosts->Lookup(name);
    if (!listed.empty()) co_return LookupResult{std::move(listed), std::nullopt};
    if (order.size() == 1) co_return LookupResult{{}, ErrorText(name, kNoSuchHost)};
  }
  if (!IsValidHostName(name)) co_return LookupResult{{}, ErrorText(name, kNoSuchHost)};

  const ResolvConf& conf = *snapshot.conf;
  const std::string absolute = name.back() == '.' ? name : name + ".";
  std::optional<QueryError> remembered;
  std::vector<Address> addresses;
  for (const std::string& candidate : BuildCandidates(name, conf)) {
    std::vector<Address> found;
    bool discard = false;
    for (QueryResult& result : co_await AskCandidate(options_.dial, *config_, conf, candidate)) {
      found.insert(found.end(), result.addresses.begin(), result.addresses.end());
      if (result.error) RememberError(remembered, *result.error, candidate == absolute);
      // Strict errors: a query that no reply settled spoils the other type's addresses.
      discard = discard || (options_.strict_errors && !result.answered);
    }
    if (!discard) addresses = std::move(found);
    if (!addresses.empty()) break;
  }
  if (addresses.size() >= 2) SortDestinations(addresses);
  if (addresses.empty() && order.front() == Source::kDns && order.size() == 2) {
    std::vector<std::string> listed = snapshot.hosts->Lookup(name);
    if (!listed.empty()) co_return LookupResult{std::move(listed), std::nullopt};
  }
  if (addresses.empty() && remembered) {
    co_return LookupResult{{}, ErrorText(name, *remembered)};
  }
  co_return LookupResult{Texts(addresses), std::nullopt};
}

}  // namespace stubres
