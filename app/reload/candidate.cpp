#include "reload/candidate.hpp"

#include <algorithm>

#include "checkconf/checks.hpp"
#include "checkconf/load.hpp"

namespace reload {

Candidate CheckCandidate(const std::string& dir) {
  checkconf::Loaded loaded = checkconf::LoadFromDir(dir);
  if (loaded.applied) {
    auto more = checkconf::CheckValues(loaded.store, loaded.diag);
    loaded.findings.insert(loaded.findings.end(), more.begin(), more.end());
  }
  const std::vector<checkconf::Finding> findings = checkconf::Strict(std::move(loaded.findings));
  const auto error = std::find_if(findings.begin(), findings.end(), [](const auto& finding) {
    return finding.kind == checkconf::Finding::Kind::kError;
  });
  Candidate candidate;
  candidate.file = loaded.file;
  if (error != findings.end()) {
    candidate.refusal = checkconf::Format(loaded.file, *error);
  } else {
    candidate.store = std::make_unique<confstore::Store>(std::move(loaded.store));
  }
  return candidate;
}

}  // namespace reload
