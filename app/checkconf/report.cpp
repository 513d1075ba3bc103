/*
 * Turns a configuration store into the two texts the checker prints. Summary and Explain hold no
 * state: each call derives the tables and addresses from the store through the dns functions, then
 * joins them into one string.
 */
#include "checkconf/report.hpp"

#include <algorithm>

#include "dns/explain.hpp"
#include "dns/self_upstream.hpp"
#include "dns/settings.hpp"

namespace checkconf {
namespace {

std::string Count(std::size_t n, std::string_view one, std::string_view many) {
  // Only exactly 1 takes the singular, so zero reads "0 names".
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

std::string Summary(const std::string& file, const confstore::Store& store) {
  const dns::AddressTable type_a = dns::TypeATable(store);
  // Counted from the same table as the total, so the subtraction below cannot go under zero: 5
  // entries with 2 starting "*." print "3 names, 2 wildcards".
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
         (monitor ? "monitor:  " + *monitor + "\n" : std::string()) +
         (dns::ReloadOn(store) ? "reload:   on: changes apply without a restart\n" : "");
}

std::string Explain(const confstore::Store& store, std::string_view name) {
  return dns::Explain(dns::TypeATable(store), dns::TypeNSTable(store), dns::UpstreamAddress(store),
                      dns::IsSelfUpstream(store), name);
}

}  // namespace checkconf
