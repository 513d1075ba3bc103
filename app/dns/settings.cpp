#include "dns/settings.hpp"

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

std::string UpstreamAddress(const confstore::Store& store) {
  return store.GetString("alternate_resolver.ip") + ":" +
         std::to_string(store.GetInt("alternate_resolver.port"));
}

bool ReloadOn(const confstore::Store& store) {
  const confstore::Value* value = store.Find("reload");
  const bool* on = value != nullptr ? value->As<bool>() : nullptr;
  return on != nullptr && *on;
}

Table TypeATable(const confstore::Store& store) {
  return Table(store.GetStringEntries("records.type_a"));
}

Table TypeNSTable(const confstore::Store& store) {
  return Table(store.GetStringEntries("records.type_ns"));
}

}  // namespace dns
