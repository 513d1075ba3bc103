// Folding the key paths of recorded entries the way the tree's keys are folded.
#pragma once

#include "confstore/diagnostics.hpp"

namespace confstore {

// Lower-cases every key of every entry's path; `written_key` stays as written.
void FoldEntryKeys(Diagnostics& diag);

}  // namespace confstore
