// Address values as their texts, so that a test compares (and a failure shows) what a reader
// would see.
#pragma once

#include <string>
#include <vector>

#include "stubres/address.hpp"

namespace stubres::testing {

inline std::vector<std::string> Texts(const std::vector<Address>& addresses) {
  std::vector<std::string> texts;
  texts.reserve(addresses.size());
  for (const Address& address : addresses) texts.push_back(AddressText(address));
  return texts;
}

}  // namespace stubres::testing
