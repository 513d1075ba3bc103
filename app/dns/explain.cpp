/*
 * Describes in text how a name would be answered, using the table lookups the handlers use, so the
 * explanation follows the same matching. The A part is built first, from an entry or from the
 * upstream's situation, then the NS part, and a fixed line about other types closes the text.
 */
#include "dns/explain.hpp"

#include "dns/ipv4.hpp"
#include "dns/lookup.hpp"
#include "helper/helper.hpp"

namespace dns {
namespace {

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

std::string Explain(const AddressTable& type_a, const Table& type_ns, std::string_view upstream,
                    bool self_upstream, std::string_view name) {
  const std::string trimmed(helper::FtoD(name));
  std::string a = "A " + Quoted(trimmed) + ": ";
  if (auto entry = FindTypeA(type_a, trimmed)) {
    a += (entry->wildcard ? "wildcard entry " : "exact entry ") + Quoted(*entry->key) +
         " in records.type_a, address " + Quoted(entry->value->text);
    if (!entry->value->ipv4) {
      a += ", not an IPv4 address: NOERROR without an answer record (NODATA)";
    }
  } else {
    // The key can be absent, in which case only the exact name is reported as missing. Both are
    // shown case-folded, while the line's opening keeps the name's own case.
    const auto key = WildcardKey(FoldCase(trimmed));
    a += "no entry " + Quoted(FoldCase(trimmed)) + (key ? " nor " + Quoted(*key) : std::string()) +
         " in records.type_a: the upstream " + "resolver " + Quoted(upstream);
    a += self_upstream
             ? " is this server itself (an address of this host, the DNS port over UDP), so the "
               "answer is SERVFAIL and nothing is forwarded"
             : " is asked (no IPv4 address: NODATA; a name it does not know: NXDOMAIN; a failure: "
               "SERVFAIL)";
  }
  const std::string_view host = NameServerFor(type_ns, trimmed);
  // NameServerFor returns just the host, so this second lookup is what tells a listed entry from
  // the default.
  const bool listed = type_ns.find(trimmed) != type_ns.end();
  std::string ns = "NS " + Quoted(trimmed) + ": ";
  if (host.empty()) {
    ns += "NOERROR without an answer record (NODATA): the entry in records.type_ns is empty";
  } else {
    ns += std::string(host) +
          (listed ? " (entry in records.type_ns)" : " (the default: no entry in records.type_ns)");
  }
  return a + "\n" + ns + "\nother types " + Quoted(trimmed) +
         ": NOERROR without an answer record (NODATA); ANY is answered as A\n";
}

}  // namespace dns
