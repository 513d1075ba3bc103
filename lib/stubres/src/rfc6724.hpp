// Destination address ordering of RFC 6724 section 6 with the default policy table.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "stubres/address.hpp"

namespace stubres {

// The source address the system would use towards a destination; nothing when unreachable.
using SourceLookup = std::function<std::optional<Address>(const Address& destination)>;

// Connects a UDP socket to the destination's port 53 (nothing is sent) and reads its local
// address.
std::optional<Address> SystemSource(const Address& destination);

// Stable sort of `addresses` by the destination selection rules.
void SortDestinations(std::vector<Address>& addresses, const SourceLookup& source = SystemSource);

}  // namespace stubres
