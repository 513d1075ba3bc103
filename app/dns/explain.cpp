#include "dns/explain.hpp"

#include "dns/ipv4.hpp"
#include "dns/lookup.hpp"
#include "helper/helper.hpp"

namespace dns {
namespace {

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

std::string Explain(const Table& type_a, const Table& type_ns, std::string_view upstream,
                    std::string_view name) {
  const std::string trimmed(helper::FtoD(name));
  std::string a = "A " + Quoted(trimmed) + ": ";
  if (auto entry = FindTypeA(type_a, trimmed)) {
    a += (*entry->key == trimmed ? "exact entry " : "wildcard entry ") + Quoted(*entry->key) +
         " in records.type_a, address " + Quoted(*entry->value);
    if (!ParseIPv4(*entry->value)) a += ", not an IPv4 address: the answer carries no data";
  } else {
    const auto key = WildcardKey(trimmed);
    a += "no entry " + Quoted(trimmed) + (key ? " nor " + Quoted(*key) : std::string()) +
         " in records.type_a: the upstream resolver " + Quoted(upstream) + " is asked";
  }
  const std::string_view host = NameServerFor(type_ns, trimmed);
  const bool listed = type_ns.find(trimmed) != type_ns.end();
  return a + "\nNS " + Quoted(trimmed) + ": " + std::string(host) +
         (listed ? " (entry in records.type_ns)" : " (the default: no entry in records.type_ns)") +
         "\n";
}

}  // namespace dns
