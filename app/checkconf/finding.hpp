// One problem the checker reports, in the form editors and build logs recognise.
#pragma once

#include <string>
#include <vector>

#include "confstore/diagnostics.hpp"

namespace checkconf {

struct Finding {
  enum class Kind { kError, kWarning };
  Kind kind;
  confstore::Position at;  // line 0: the file as a whole
  std::string text;
  // A warning about part of the file that has no effect: an error under --strict.
  bool strict = false;
};

// "FILE:LINE:COLUMN: error: TEXT", or "FILE: warning: TEXT" without a place.
std::string Format(const std::string& file, const Finding& finding);

bool HasErrors(const std::vector<Finding>& findings);

// The findings with every strict warning turned into an error.
std::vector<Finding> Strict(std::vector<Finding> findings);

// "LINE:COLUMN", for a message that points at a second place.
std::string Place(const confstore::Position& at);

}  // namespace checkconf
