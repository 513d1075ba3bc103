// Why a name gets the answers it gets: the text of yamldns-checkconf --explain, and of the
// monitor's /explain against the tables the daemon serves. Nothing is sent upstream.
#pragma once

#include <string>
#include <string_view>

#include "dns/table.hpp"

namespace dns {

// Two lines: how an A question and an NS question for `name` are answered, and from what.
// `self_upstream`: the upstream is this server itself (IsSelfUpstream), so nothing is forwarded.
std::string Explain(const AddressTable& type_a, const Table& type_ns, std::string_view upstream,
                    bool self_upstream, std::string_view name);

}  // namespace dns
