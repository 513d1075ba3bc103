#include "stubres/resolver.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "exchanges.hpp"
#include "host_lookup.hpp"
#include "query.hpp"
#include "system_config.hpp"

namespace stubres {

namespace asio = boost::asio;

Resolver::Resolver(Options options)
    : options_(std::move(options)),
      config_(std::make_unique<SystemConfig>(options_.files)),
      exchanges_of_(ChooseExchanges(options_.exchange_ring)) {}

Resolver::~Resolver() = default;

// Not a coroutine: while the queries wait, the lookup is the one object that drives them and
// the frame of the awaited operation.
asio::awaitable<LookupResult> Resolver::LookupHost(std::string name) {
  return asio::async_initiate<const asio::use_awaitable_t<>&,
                              void(std::exception_ptr, LookupResult)>(
      [](auto handler, std::string host, const Options* options, SystemConfig* config,
         ExchangesOf exchanges_of) {
        std::optional<LookupResult> settled;
        std::exception_ptr exception;
        HostLookup lookup(std::move(host), options->strict_errors);
        try {
          settled = lookup.Prepare(*config);
        } catch (...) {
          exception = std::current_exception();
        }
        if (exception || settled) {
          return asio::dispatch(asio::append(std::move(handler), exception,
                                             settled ? std::move(*settled) : LookupResult()));
        }
        asio::any_io_executor executor = asio::get_associated_executor(handler);
        AskCandidates(executor, options->dial, *config, std::move(lookup), std::move(handler),
                      exchanges_of(executor));
      },
      asio::use_awaitable, std::move(name), &options_, config_.get(), exchanges_of_);
}

}  // namespace stubres
