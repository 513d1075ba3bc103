// The configuration a reload would apply, checked by the checker's rules in strict mode first.
#pragma once

#include <memory>
#include <string>

#include "confstore/store.hpp"
#include "dns/dns.hpp"

namespace reload {

struct Candidate {
  std::string file;                         // the file taken, as messages name it
  std::unique_ptr<confstore::Store> store;  // what it holds; null when refused
  std::unique_ptr<dns::Answers> answers;    // ... and the answers built from it
  std::string refusal;                      // else the checker's first error line
};

// Reads what a daemon started in the working directory reads and builds its answers, with
// every check of `yamldns-checkconf --strict`. The file is read as the daemon reads it, without
// recording where each entry was written (for a big table that record takes several times the
// memory of the table); only a file that fails is read again with it, for the place of its
// first error.
Candidate CheckCandidate();

}  // namespace reload
