// The DNS application: its whole state, built once by New; only a reload replaces the answers.
#pragma once

#include <array>
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "confstore/store.hpp"
#include "dns/forward_gate.hpp"
#include "dns/table.hpp"
#include "dnsserver/serve_mux.hpp"
#include "dnsserver/server.hpp"
#include "dnswire/message.hpp"
#include "stubres/resolver.hpp"

namespace dns {

// The configuration store that has read the configuration file.
struct Config {
  std::shared_ptr<confstore::Store> store;
  // The file was found and applied; a reload that applies one sets it, on its own thread.
  std::atomic<bool> loaded{false};
  std::chrono::system_clock::time_point read_at;
};

// The DNS server: its settings and run state.
struct Server {
  std::shared_ptr<dnsserver::Server> server;
  const std::string& Addr() const { return server->Addr; }
};

// The name-pattern dispatcher and its registered handlers.
struct Mux {
  std::shared_ptr<dnsserver::ServeMux> mux;
  boost::asio::awaitable<void> ServeDNS(dnsserver::ResponseWriter& w,
                                        const dnswire::Message& request) const {
    return mux->ServeDNS(w, request);
  }
};

// The upstream stub resolver.
struct Resolver {
  std::shared_ptr<stubres::Resolver> resolver;
  // Resolves `name` through the alternate resolver: its addresses as values, in the resolver's
  // order; an address's text (AddressText) is made only where one is printed. Not a coroutine:
  // only the stub resolver's frame waits with the lookup.
  boost::asio::awaitable<stubres::LookupResult> Lookup(std::string name) const {
    return resolver->LookupHost(std::move(name));
  }
};

// The address an A answer carries from a lookup: its first IPv4 address, even when RFC 6724
// ranked IPv6 first; nothing when it gave none.
std::optional<std::array<uint8_t, 4>> PickAddress(const stubres::LookupResult& result);

// Prints the lookup's failure line, when it failed.
void PrintLookupFailure(const stubres::LookupResult& result);

// What one configuration file gives the handlers: the two tables and the upstream resolver,
// replaced only whole.
struct Answers {
  dns::Records Records;
  dns::Resolver Resolver;
  std::string Upstream;  // the resolver's address, as messages show it
  LoopRule Loops;        // which queries for names outside the table would come back to us
};

// The answers of the configuration in `store`.
std::unique_ptr<Answers> NewAnswers(const confstore::Store& store);

struct DNS {
  dns::Config Config;
  dns::Server Server;
  dns::Mux Mux;
  // The answers in effect: New's, until a reload publishes others (Publish). A handler reads it
  // once and uses what it points to only until its first wait, so a worker between two
  // handlers holds none of it.
  std::atomic<const dns::Answers*> Live{nullptr};

  const dns::Answers& Now() const { return *Live.load(std::memory_order_acquire); }
  // The sizes of the tables in effect, for threads other than the workers (the monitor's),
  // which must not hold the answers: a reload frees them once the workers alone are past.
  std::atomic<std::size_t> type_a_size{0};
  std::atomic<std::size_t> type_ns_size{0};
  // Held shared by a thread other than the workers (the monitor's) while it reads the answers
  // in effect or Config's store and time; a reload holds it alone to free the previous answers
  // and to replace those. The workers never take it.
  mutable std::shared_mutex side_readers;
  // The lookups in flight, whatever answers are in effect: their bound comes from the
  // descriptor limit.
  std::unique_ptr<LookupPlaces> Places;

  void ConfigInit(std::string_view filePath);
  void ServerInit();
  void MuxInit();
  // Serves until the listener fails, then prints the failure.
  void Run();

  boost::asio::awaitable<void> HandleTypeNS(dnsserver::ResponseWriter& w,
                                            const dnswire::Message& request) const;
  boost::asio::awaitable<void> HandleTypeA(dnsserver::ResponseWriter& w,
                                           const dnswire::Message& request) const;
  // A question of a type that no table holds: a reply without records, nothing asked upstream.
  boost::asio::awaitable<void> HandleOtherType(dnsserver::ResponseWriter& w,
                                               const dnswire::Message& request) const;
};

// Builds the DNS record from the configuration file at `filePath`; never fails.
DNS* New(std::string_view filePath);

// Makes `next` the answers in effect, then waits until every worker has run past the handlers
// that may still read the previous ones, and frees those. One caller at a time.
void Publish(DNS& dns, std::unique_ptr<const Answers> next);

// A resolver whose every connection is a UDP socket to `upstream` ("ip:port").
Resolver NewResolver(std::string upstream);

}  // namespace dns
