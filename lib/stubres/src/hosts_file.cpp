#include "hosts_file.hpp"

#include <optional>

#include "text_fields.hpp"

namespace stubres {
namespace {

std::string Key(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

}  // namespace

HostsTable::HostsTable(std::string_view content) {
  ForEachLine(content, [&](std::string_view line) {
    std::vector<std::string_view> fields = SplitFields(line.substr(0, line.find('#')));
    if (fields.size() < 2) return;
    std::optional<Address> address = ParseAddress(fields[0]);
    if (!address) return;
    for (size_t i = 1; i < fields.size(); ++i) by_name_[Key(fields[i])].push_back(*address);
  });
}

std::vector<Address> HostsTable::Lookup(std::string_view name) const {
  auto it = by_name_.find(Key(name));
  return it == by_name_.end() ? std::vector<Address>{} : it->second;
}

}  // namespace stubres
