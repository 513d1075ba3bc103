// The hosts file: names to the addresses listed with them.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "stubres/address.hpp"

namespace stubres {

class HostsTable {
 public:
  HostsTable() = default;
  explicit HostsTable(std::string_view content);

  // Every address listed with `name` (letter case and a final dot ignored), in file order.
  std::vector<Address> Lookup(std::string_view name) const;
  bool Empty() const { return by_name_.empty(); }

 private:
  std::unordered_map<std::string, std::vector<Address>> by_name_;  // key: lower case, no dot
};

}  // namespace stubres
