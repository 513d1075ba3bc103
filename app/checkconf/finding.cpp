/*
 * Turns findings into message lines and tells whether there are errors among them. Strict must run
 * before Format and HasErrors for its changes to show in the output and the result.
 */
#include "checkconf/finding.hpp"

#include <algorithm>

namespace checkconf {

std::string Format(const std::string& file, const Finding& finding) {
  std::string line = file;
  if (finding.at.line != 0) line += ":" + Place(finding.at);
  line += finding.kind == Finding::Kind::kError ? ": error: " : ": warning: ";
  return line + finding.text;
}

bool HasErrors(const std::vector<Finding>& findings) {
  return std::any_of(findings.begin(), findings.end(),
                     [](const Finding& f) { return f.kind == Finding::Kind::kError; });
}

std::vector<Finding> Strict(std::vector<Finding> findings) {
  for (Finding& finding : findings) {
    // Other warnings stay warnings, and a finding that is already an error is unchanged.
    if (finding.strict) finding.kind = Finding::Kind::kError;
  }
  return findings;
}

std::string Place(const confstore::Position& at) {
  return std::to_string(at.line) + ":" + std::to_string(at.column);
}

}  // namespace checkconf
