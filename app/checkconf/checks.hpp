// Checks of the values of a file the daemon applies: what stops the DNS service from starting
// (errors) and what it accepts but a user rarely means (warnings).
#pragma once

#include <vector>

#include "checkconf/finding.hpp"
#include "confstore/diagnostics.hpp"
#include "confstore/store.hpp"
#include "dns/table.hpp"

namespace checkconf {

std::vector<Finding> CheckValues(const confstore::Store& store, const confstore::Diagnostics& diag);
// The same, with the tables the daemon built from `store` already at hand.
std::vector<Finding> CheckValues(const confstore::Store& store, const confstore::Diagnostics& diag,
                                 const dns::Records& tables);

// A key the daemon never reads is in `store`: what CheckValues finds only with the entries that
// `diag` recorded, found in the decoded tree alone.
bool HasUnknownKeys(const confstore::Store& store);

}  // namespace checkconf
