// The configuration a reload would apply, checked by the checker's rules in strict mode first.
#pragma once

#include <memory>
#include <string>

#include "confstore/store.hpp"

namespace reload {

struct Candidate {
  std::string file;                         // the file taken, as messages name it
  std::unique_ptr<confstore::Store> store;  // what it holds; null when refused
  std::string refusal;                      // else the checker's first error line
};

// Reads what a daemon started in `dir` reads (the working directory when empty), with every
// check of `yamldns-checkconf --strict`.
Candidate CheckCandidate(const std::string& dir);

}  // namespace reload
