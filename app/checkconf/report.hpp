// What the checker prints besides problems: the effective configuration, and how one name
// would be answered.
#pragma once

#include <string>

#include "confstore/store.hpp"

namespace checkconf {

// A few lines: the file, port, network, names and wildcards, NS entries, upstream address.
std::string Summary(const std::string& file, const confstore::Store& store);

// How the daemon answers an A question and an NS question for `name`, and why.
std::string Explain(const confstore::Store& store, std::string_view name);

}  // namespace checkconf
