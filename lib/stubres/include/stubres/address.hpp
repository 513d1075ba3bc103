// The resolver's addresses are the address values the server and the daemon's rules share.
#pragma once

#include "netutil/address.hpp"

namespace stubres {

using netutil::Address;
using netutil::AddressText;
using netutil::ParseAddress;

}  // namespace stubres
