// Checks of the values of a file the daemon applies: what stops the DNS service from starting
// (errors) and what it accepts but a user rarely means (warnings).
#pragma once

#include <vector>

#include "checkconf/finding.hpp"
#include "confstore/diagnostics.hpp"
#include "confstore/store.hpp"

namespace checkconf {

std::vector<Finding> CheckValues(const confstore::Store& store, const confstore::Diagnostics& diag);

}  // namespace checkconf
