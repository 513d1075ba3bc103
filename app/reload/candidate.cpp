/*
 * Reads the configuration cheaply first, building the store and its answers, and goes through the
 * checker's fuller read only to word a refusal. CheckCandidate returns either the store and
 * answers together or a refusal with both null, so a caller can decide by the store alone.
 */
#include "reload/candidate.hpp"

#include <algorithm>

#include "checkconf/checks.hpp"
#include "checkconf/load.hpp"
#include "dns/settings.hpp"

namespace reload {
namespace {

using checkconf::Finding;

// The result points into the given vector, which must outlive it; null when no finding is an
// error.
const Finding* FirstError(const std::vector<Finding>& findings) {
  const auto error = std::find_if(findings.begin(), findings.end(), [](const Finding& finding) {
    return finding.kind == Finding::Kind::kError;
  });
  return error != findings.end() ? &*error : nullptr;
}

// The checker's whole read, with every entry's place: the first error, as it prints it.
std::string Refusal() {
  checkconf::Loaded loaded = checkconf::LoadFromDir("");
  if (loaded.applied) {
    auto more = checkconf::CheckValues(loaded.store, loaded.diag);
    loaded.findings.insert(loaded.findings.end(), more.begin(), more.end());
  }
  // Strict takes the load and value findings together. The vector needs a name because the error
  // found points into it.
  const std::vector<Finding> findings = checkconf::Strict(std::move(loaded.findings));
  const Finding* error = FirstError(findings);
  // Only a file the quick read refused comes here, and the checker refuses what it refuses.
  return error != nullptr ? checkconf::Format(loaded.file, *error)
                          : loaded.file + ": refused, but no error is found again";
}

}  // namespace

Candidate CheckCandidate() {
  Candidate candidate;
  auto store = std::make_unique<confstore::Store>();
  dns::ConfigureStore(*store, "./dns.yml");
  const std::vector<std::string> candidates = store->Candidates();
  // For ./dns.yml the slash is at 1, so the name starts at 2. Without a slash, npos + 1 wraps to 0
  // and the whole path is kept.
  candidate.file =
      candidates.empty() ? "dns.yml" : candidates.front().substr(candidates.front().rfind('/') + 1);
  if (!candidates.empty() && !store->ReadWithReason()) {
    auto answers = dns::NewAnswers(*store);
    const std::vector<Finding> findings =
        checkconf::Strict(checkconf::CheckValues(*store, {}, answers->Records));
    if (FirstError(findings) == nullptr && !checkconf::HasUnknownKeys(*store)) {
      candidate.store = std::move(store);
      candidate.answers = std::move(answers);
      return candidate;
    }
  }
  // The refused store goes before the checker reads the file again, so that both trees are not in
  // memory at once. Having no candidate file also leads here.
  store.reset();
  candidate.refusal = Refusal();
  return candidate;
}

}  // namespace reload
