// How a trimmed question name is answered from the tables: the rules the handlers follow and
// the configuration checker explains.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dns/table.hpp"

namespace dns {

// The name server named when TypeNS has no entry for the name.
inline constexpr std::string_view kDefaultNameServer = "ns1.yamldns.local.";

// "*." + the last two "."-separated parts of `name`, when it has more than two parts.
std::optional<std::string> WildcardKey(std::string_view name);

// The TypeA entry that answers `name`: its own entry, else its wildcard key's entry, in any
// letter case. Nothing means the upstream resolver is asked. The pointers point into `type_a`.
// It allocates nothing for a name as long as a query's can be.
struct TableEntry {
  const std::string* key;
  const AddressValue* value;
  bool wildcard = false;  // the entry of the wildcard key
};
std::optional<TableEntry> FindTypeA(const AddressTable& type_a, std::string_view name);

// The name-server host name an NS answer for `name` carries.
std::string_view NameServerFor(const Table& type_ns, std::string_view name);

}  // namespace dns
