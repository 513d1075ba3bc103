#include "checkconf/report.hpp"

#include <algorithm>

#include "dns/ipv4.hpp"
#include "dns/lookup.hpp"
#include "dns/self_upstream.hpp"
#include "dns/settings.hpp"
#include "helper/helper.hpp"

namespace checkconf {
namespace {

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string Count(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

std::string Summary(const std::string& file, const confstore::Store& store) {
  const dns::Table type_a = dns::TypeATable(store);
  const std::size_t wildcards = std::count_if(type_a.begin(), type_a.end(), [](const auto& entry) {
    return entry.first.starts_with("*.");
  });
  const auto monitor = dns::MonitorListen(store);
  return "file:     " + file + "\n" +                       //
         "listen:   " + dns::ListenAddress(store) + "\n" +  //
         "network:  " + dns::NetworkName(store) + "\n" +    //
         "type_a:   " + Count(type_a.size() - wildcards, "name", "names") + ", " +
         Count(wildcards, "wildcard", "wildcards") + "\n" +
         "type_ns:  " + Count(dns::TypeNSTable(store).size(), "entry", "entries") + "\n" +
         "upstream: " + dns::UpstreamAddress(store) + "\n" +
         (monitor ? "monitor:  " + *monitor + "\n" : std::string());
}

std::string Explain(const confstore::Store& store, std::string_view name) {
  const std::string trimmed(helper::FtoD(name));
  const dns::Table type_a = dns::TypeATable(store);
  std::string a = "A " + Quoted(trimmed) + ": ";
  if (auto entry = dns::FindTypeA(type_a, trimmed)) {
    a += (entry->wildcard ? "wildcard entry " : "exact entry ") + Quoted(*entry->key) +
         " in records.type_a, address " + Quoted(*entry->value);
    if (!dns::ParseIPv4(*entry->value)) {
      a += ", not an IPv4 address: NOERROR without an answer record (NODATA)";
    }
  } else {
    const auto key = dns::WildcardKey(dns::FoldCase(trimmed));
    a += "no entry " + Quoted(dns::FoldCase(trimmed)) +
         (key ? " nor " + Quoted(*key) : std::string()) + " in records.type_a: the upstream " +
         "resolver " + Quoted(dns::UpstreamAddress(store));
    a += dns::IsSelfUpstream(store)
             ? " is this server itself (an address of this host, the DNS port over UDP), so the "
               "answer is SERVFAIL and nothing is forwarded"
             : " is asked (no IPv4 address: NODATA; a name it does not know: NXDOMAIN; a failure: "
               "SERVFAIL)";
  }
  const dns::Table type_ns = dns::TypeNSTable(store);
  const std::string_view host = dns::NameServerFor(type_ns, trimmed);
  const bool listed = type_ns.find(trimmed) != type_ns.end();
  std::string ns = "NS " + Quoted(trimmed) + ": ";
  if (host.empty()) {
    ns += "NOERROR without an answer record (NODATA): the entry in records.type_ns is empty";
  } else {
    ns += std::string(host) + (listed ? " (entry in records.type_ns)"
                                      : " (the default: no entry in records.type_ns)");
  }
  return a + "\n" + ns + "\nother types " + Quoted(trimmed) +
         ": NOERROR without an answer record (NODATA); ANY is answered as A\n";
}

}  // namespace checkconf
