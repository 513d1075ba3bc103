// What the DNS application takes from the configuration store: the one place that names the
// keys, shared by New and by the configuration checker.
#pragma once

#include <optional>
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
AddressTable TypeATable(const confstore::Store& store);
Table TypeNSTable(const confstore::Store& store);

// `monitor.listen`, when the key is there: the monitor's address.
std::optional<std::string> MonitorListen(const confstore::Store& store);
// Why `listen` cannot be the monitor's address, or "" when it can: "host:port", "[v6]:port" or
// ":port", with an IP address (no name is looked up) and a port from 1 to 65535.
std::string MonitorListenProblem(std::string_view listen);

}  // namespace dns
