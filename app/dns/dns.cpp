#include "dns/dns.hpp"

#include <algorithm>
#include <chrono>

#include "helper/helper.hpp"

namespace dns {
namespace {

// A dial never waits longer than this, whatever deadline the try has.
constexpr std::chrono::seconds kDialLimit{5};

Table ToTable(const std::map<std::string, std::string>& entries) {
  return Table(entries.begin(), entries.end());
}

}  // namespace

void DNS::ConfigInit(std::string_view filePath) {
  confstore::PathParts parts = confstore::SplitConfigPath(filePath);
  Config.store = std::make_shared<confstore::Store>();
  Config.store->AddSearchDir(parts.dir);
  Config.store->SetBaseName(parts.name);
  Config.store->SetType(parts.ext);
  (void)Config.store->Read();  // a missing or bad file leaves every key absent
}

void DNS::ServerInit() {
  Server.server = std::make_shared<dnsserver::Server>();
  Server.server->Addr = ":" + std::to_string(Config.store->GetInt("port"));
  Server.server->Net = Config.store->GetString("network");
}

void DNS::MuxInit() {
  Mux.mux = std::make_shared<dnsserver::ServeMux>();
  // One handler for every name: NS questions get an NS answer, every other type an A answer.
  Mux.mux->Handle(".", [this](dnsserver::ResponseWriter& w, const dnswire::Message& request) {
    if (request.question.front().type == dnswire::kTypeNS) return HandleTypeNS(w, request);
    return HandleTypeA(w, request);
  });
}

void DNS::Run() { helper::P(Server.server->ListenAndServe()); }

DNS* New(std::string_view filePath) {
  auto* d = new DNS();  // lives until the process ends
  d->ConfigInit(filePath);
  d->Records.TypeA = ToTable(d->Config.store->GetStringMap("records.type_a"));
  d->Records.TypeNS = ToTable(d->Config.store->GetStringMap("records.type_ns"));
  std::string ip = d->Config.store->GetString("alternate_resolver.ip");
  std::string port = std::to_string(d->Config.store->GetInt("alternate_resolver.port"));
  d->ServerInit();
  d->MuxInit();
  d->Resolver = NewResolver(ip + ":" + port);
  d->Server.server->Handler = [d](dnsserver::ResponseWriter& w, const dnswire::Message& request) {
    return d->Mux.ServeDNS(w, request);
  };
  return d;
}

Resolver NewResolver(std::string upstream) {
  stubres::Options options;
  options.strict_errors = false;
  options.dial = [upstream](const boost::asio::any_io_executor& executor,
                            stubres::Clock::time_point deadline, std::string_view /*network*/,
                            std::string_view /*server*/, stubres::DialHandler later) {
    return stubres::DialUDP(executor, upstream,
                            std::min(deadline, stubres::Clock::now() + kDialLimit),
                            std::move(later));
  };
  return Resolver{std::make_shared<stubres::Resolver>(std::move(options))};
}

boost::asio::awaitable<std::string> Resolver::Lookup(std::string name) const {
  stubres::LookupResult result = co_await resolver->LookupHost(std::move(name));
  if (result.error) helper::WriteLine(*result.error + "\n");
  // An A answer needs an IPv4 address: prefer one even when RFC 6724 ranked IPv6 first.
  auto ipv4 = std::find_if(result.addresses.begin(), result.addresses.end(),
                           [](const std::string& a) { return a.find(':') == std::string::npos; });
  if (ipv4 != result.addresses.end()) co_return *ipv4;
  co_return result.addresses.empty() ? std::string() : result.addresses.front();
}

}  // namespace dns
