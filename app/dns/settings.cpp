/*
 * Turns the DNS settings in the store into the addresses, flags and tables the application runs
 * on. ConfigureStore tells the store where its file is; the other functions that take a store only
 * read it and keep nothing between calls. MonitorListenProblem needs no store, as it judges a text
 * such as the one MonitorListen gives.
 */
#include "dns/settings.hpp"

#include <boost/asio/ip/address.hpp>

#include "netutil/netutil.hpp"

namespace dns {

void ConfigureStore(confstore::Store& store, std::string_view filePath) {
  confstore::PathParts parts = confstore::SplitConfigPath(filePath);
  store.AddSearchDir(parts.dir);
  store.SetBaseName(parts.name);
  store.SetType(parts.ext);
}

std::string ListenAddress(const confstore::Store& store) {
  return ":" + std::to_string(store.GetInt("port"));
}

std::string NetworkName(const confstore::Store& store) { return store.GetString("network"); }

// An empty ip with port 53 gives ":53", which IsSelfUpstream takes for the local host.
std::string UpstreamAddress(const confstore::Store& store) {
  return store.GetString("alternate_resolver.ip") + ":" +
         std::to_string(store.GetInt("alternate_resolver.port"));
}

bool ReloadOn(const confstore::Store& store) {
  const confstore::Value* value = store.Find("reload");
  const bool* on = value != nullptr ? value->As<bool>() : nullptr;
  return on != nullptr && *on;
}

AddressTable TypeATable(const confstore::Store& store) {
  std::vector<AddressTable::value_type> entries;
  for (auto& [name, text] : store.GetStringEntries("records.type_a")) {
    // AddressValue parses the text here; one that is no IPv4 address keeps its entry, with `ipv4`
    // left empty.
    entries.emplace_back(std::move(name), AddressValue(std::move(text)));
  }
  return AddressTable(std::move(entries));
}

Table TypeNSTable(const confstore::Store& store) {
  return Table(store.GetStringEntries("records.type_ns"));
}

std::optional<std::string> MonitorListen(const confstore::Store& store) {
  if (store.Find("monitor.listen") == nullptr) return std::nullopt;
  return store.GetString("monitor.listen");
}

std::string MonitorListenProblem(std::string_view listen) {
  std::string error;
  const auto host_port = netutil::SplitHostPort(listen, &error);
  if (!host_port) return error;
  const auto port = netutil::ParsePort(host_port->port);
  if (!port || *port == 0)
    return "port \"" + host_port->port + "\" is not a number from 1 to 65535";
  // ":8080" is accepted at this point, before make_address, which would refuse the empty host as
  // no address.
  if (host_port->host.empty()) return "";
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address(host_port->host, ec);
  if (ec) return "host \"" + host_port->host + "\" is not an IP address";
  return "";
}

}  // namespace dns
