/*
 * Replaces each path part in place by its FoldCase form.
 */
#include "entry_fold.hpp"

#include "fold.hpp"

namespace confstore {

void FoldEntryKeys(Diagnostics& diag) {
  for (Entry& entry : diag.entries) {
    for (std::string& key : entry.keys) key = FoldCase(key);
  }
}

}  // namespace confstore
