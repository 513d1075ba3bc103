// The two answering handlers. Each answers any question it receives with one record of its own
// type, authoritative, RCODE 0.
#include "dns/dns.hpp"
#include "dns/ipv4.hpp"
#include "dns/reply_frame.hpp"

namespace dns {
namespace {

// The name server named when TypeNS has no entry for the name.
constexpr std::string_view kDefaultNameServer = "ns1.yamldns.local.";

// "*." + the last two "."-separated parts of `name`, when it has more than two parts.
std::optional<std::string> WildcardKey(std::string_view name) {
  size_t last = name.rfind('.');
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  size_t second = name.rfind('.', last - 1);
  if (second == std::string_view::npos) return std::nullopt;
  return "*." + std::string(name.substr(second + 1));
}

const std::string* Find(const Table& table, std::string_view key) {
  auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace

boost::asio::awaitable<void> DNS::HandleTypeNS(dnsserver::ResponseWriter& w,
                                               const dnswire::Message& request) const {
  ReplyFrame frame(request);
  const std::string* host = Find(Records.TypeNS, frame.TrimmedName());
  dnswire::Record record = frame.NewRecord(dnswire::kTypeNS);
  record.rdata_name = host ? *host : std::string(kDefaultNameServer);
  (void)co_await frame.Finish(w, std::move(record));  // a failed send is not retried
}

boost::asio::awaitable<void> DNS::HandleTypeA(dnsserver::ResponseWriter& w,
                                              const dnswire::Message& request) const {
  ReplyFrame frame(request);
  const std::string_view name = frame.TrimmedName();
  const std::string* entry = Find(Records.TypeA, name);
  if (!entry) {
    if (auto key = WildcardKey(name)) entry = Find(Records.TypeA, *key);
  }
  std::string address;
  if (entry) {
    address = *entry;
  } else {
    address = co_await Resolver.Lookup(std::string(name));  // (g++ 12 miscompiles co_await inside ?:)
  }
  dnswire::Record record = frame.NewRecord(dnswire::kTypeA);
  if (auto ipv4 = ParseIPv4(address)) record.rdata.assign(ipv4->begin(), ipv4->end());
  (void)co_await frame.Finish(w, std::move(record));  // a failed send is not retried
}

}  // namespace dns
