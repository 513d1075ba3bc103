#include "dns/dns.hpp"

#include <algorithm>
#include <chrono>

#include "dns/ipv4.hpp"
#include "dns/self_upstream.hpp"
#include "dns/settings.hpp"
#include "dns/stats.hpp"
#include "helper/helper.hpp"
#include "netutil/descriptor_budget.hpp"
#include "netutil/serving.hpp"
#include "stdlog/stdlog.hpp"

namespace dns {
namespace {

// A dial never waits longer than this, whatever deadline the try has.
constexpr std::chrono::seconds kDialLimit{5};

}  // namespace

void DNS::ConfigInit(std::string_view filePath) {
  Config.store = std::make_shared<confstore::Store>();
  ConfigureStore(*Config.store, filePath);
  // A missing or bad file leaves every key absent.
  Config.loaded = !Config.store->Read().has_value();
  Config.read_at = std::chrono::system_clock::now();
}

void DNS::ServerInit() {
  Server.server = std::make_shared<dnsserver::Server>();
  Server.server->Addr = ListenAddress(*Config.store);
  Server.server->net = NetworkName(*Config.store);
  // The answers' console lines: the server writes them, in batches, before their replies.
  Server.server->lines = helper::WriteAnswerLines;
}

void DNS::MuxInit() {
  Mux.mux = std::make_shared<dnsserver::ServeMux>();
  // One handler for every name, chosen by the question's type: an answer of another type than
  // the one asked would be a wrong answer (RFC 1034 4.3.2).
  Mux.mux->Handle(".", [this](dnsserver::ResponseWriter& w, const dnswire::Message& request) {
    const uint16_t type = request.question.front().type;
    if (stats::Enabled()) stats::Mine().requests[stats::QTypeOf(type)].Add();
    switch (type) {
      case dnswire::kTypeA:
      case dnswire::kTypeANY:
        return HandleTypeA(w, request);
      case dnswire::kTypeNS:
        return HandleTypeNS(w, request);
      default:
        return HandleOtherType(w, request);
    }
  });
}

void DNS::Run() { helper::P(Server.server->ListenAndServe()); }

std::unique_ptr<Answers> NewAnswers(const confstore::Store& store) {
  auto answers = std::make_unique<Answers>();
  answers->Records.TypeA = TypeATable(store);
  answers->Records.TypeNS = TypeNSTable(store);
  answers->Upstream = UpstreamAddress(store);
  answers->Resolver = NewResolver(answers->Upstream);
  answers->Loops = LoopRule(store);
  return answers;
}

DNS* New(std::string_view filePath) {
  auto* d = new DNS();  // lives until the process ends
  d->ConfigInit(filePath);
  std::unique_ptr<Answers> answers = NewAnswers(*d->Config.store);
  // A reload applies no such file: the checker's strict rules refuse it.
  if (answers->Loops.self_upstream()) {
    stdlog::Print("alternate_resolver " + UpstreamShown(*d->Config.store) +
                  " is this server itself (an address of this host, the DNS port over UDP): "
                  "names not in records.type_a get SERVFAIL, nothing is forwarded");
  }
  d->Places = std::make_unique<LookupPlaces>(
      netutil::LookupBound(netutil::WorkerCount(), netutil::SoftDescriptorLimit()));
  d->type_a_size.store(answers->Records.TypeA.size());
  d->type_ns_size.store(answers->Records.TypeNS.size());
  d->Live.store(answers.release(), std::memory_order_release);
  d->ServerInit();
  d->MuxInit();
  d->Server.server->handler = [d](dnsserver::ResponseWriter& w, const dnswire::Message& request) {
    return d->Mux.ServeDNS(w, request);
  };
  return d;
}

Resolver NewResolver(std::string upstream) {
  stubres::Options options;
  options.strict_errors = false;
  options.dial = [dial = stubres::UdpDialer(upstream)](
                     const boost::asio::any_io_executor& executor,
                     stubres::Clock::time_point deadline, std::string_view /*transport_asked*/,
                     std::string_view /*server*/, stubres::DialHandler later) {
    return dial(executor, std::min(deadline, stubres::Clock::now() + kDialLimit), std::move(later));
  };
  return Resolver{std::make_shared<stubres::Resolver>(std::move(options))};
}

std::optional<std::array<uint8_t, 4>> PickAddress(const stubres::LookupResult& result) {
  // An IPv4 address and an IPv4-mapped IPv6 one are the same value; with a zone it gives no bytes.
  auto ipv4 = std::find_if(result.addresses.begin(), result.addresses.end(),
                           [](const stubres::Address& a) { return a.IsV4(); });
  if (ipv4 == result.addresses.end()) return std::nullopt;
  return IPv4Of(*ipv4);
}

void PrintLookupFailure(const stubres::LookupResult& result) {
  if (result.error) helper::WriteLine(*result.error + "\n");
}

}  // namespace dns
