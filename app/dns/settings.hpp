// What the DNS application takes from the configuration store: the one place that names the
// keys, shared by New and by the configuration checker.
#pragma once

#include <string>
#include <string_view>

#include "confstore/store.hpp"
#include "dns/table.hpp"

namespace dns {

// Sets the search directory, base name and type for `filePath` ("./dns.yml").
void ConfigureStore(confstore::Store& store, std::string_view filePath);

// ":" and the decimal `port`.
std::string ListenAddress(const confstore::Store& store);
// The transport name, `network`.
std::string NetworkName(const confstore::Store& store);
// `alternate_resolver.ip`, ":" and the decimal `alternate_resolver.port`, joined unchecked.
std::string UpstreamAddress(const confstore::Store& store);
// `reload`: true turns the live reload on; anything else leaves it off.
bool ReloadOn(const confstore::Store& store);
// `records.type_a` and `records.type_ns`.
Table TypeATable(const confstore::Store& store);
Table TypeNSTable(const confstore::Store& store);

}  // namespace dns
