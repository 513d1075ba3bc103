// The queries of a host lookup: for each of its candidate names in turn an A and an AAAA query,
// each asked over the tries of the resolver configuration.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <exception>

#include "exchanges.hpp"
#include "host_lookup.hpp"
#include "stubres/dial.hpp"
#include "stubres/resolver.hpp"

namespace stubres {

class SystemConfig;

// Gets the first exception that a dial threw, if any, or else the lookup's result.
using LookupHandler = boost::asio::any_completion_handler<void(std::exception_ptr, LookupResult)>;

// Asks the candidates of the prepared `lookup` one after the other until one gives addresses.
// For each, the A and AAAA queries at the same time, or A then AAAA with "single-request"; each
// query passes over the server entries from the one that `config` gives when it starts, one try
// each, until a reply settles it. Dials and the handler run on `executor`. The whole lookup in
// flight is one small object driven by its sockets' readiness and deadlines: it holds no
// coroutine frame. `dial` and `config` must outlive the completion. The exchanges run on
// `exchanges`, those of the executor's context.
void AskCandidates(const boost::asio::any_io_executor& executor, const Dialer& dial,
                   SystemConfig& config, HostLookup lookup, LookupHandler handler,
                   Exchanges& exchanges);

}  // namespace stubres
