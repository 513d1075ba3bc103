// The DNS application: its whole state, built once by New and read-only afterwards.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "confstore/store.hpp"
#include "dns/table.hpp"
#include "dnsserver/serve_mux.hpp"
#include "dnsserver/server.hpp"
#include "dnswire/message.hpp"
#include "stubres/resolver.hpp"

namespace dns {

// The configuration store that has read the configuration file.
struct Config {
  std::shared_ptr<confstore::Store> store;
  bool loaded = false;  // the file was found and applied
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

// The two lookup tables, keyed by trimmed names in any letter case.
struct Records {
  AddressTable TypeA;  // name or "*." wildcard key -> address, read once
  Table TypeNS;  // name -> absolute name-server host name
};

// The upstream stub resolver.
struct Resolver {
  std::shared_ptr<stubres::Resolver> resolver;
  // Resolves `name` through the alternate resolver. Not a coroutine: only the stub resolver's
  // frame waits with the lookup.
  boost::asio::awaitable<stubres::LookupResult> Lookup(std::string name) const {
    return resolver->LookupHost(std::move(name));
  }
};

// The address an A answer carries from a lookup: its first IPv4 address, even when RFC 6724
// ranked IPv6 first; nothing when it gave none.
std::optional<std::array<uint8_t, 4>> PickAddress(const stubres::LookupResult& result);

// Prints the lookup's failure line, when it failed.
void PrintLookupFailure(const stubres::LookupResult& result);

struct DNS {
  dns::Config Config;
  dns::Server Server;
  dns::Mux Mux;
  dns::Records Records;
  dns::Resolver Resolver;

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

// A resolver whose every connection is a UDP socket to `upstream` ("ip:port").
Resolver NewResolver(std::string upstream);

}  // namespace dns
