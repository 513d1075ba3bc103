// yamldns-checkconf: says whether yamldns would apply a configuration file, and what is wrong.
#include <sys/stat.h>

#include <cstdio>
#include <iostream>

#include "checkconf/checks.hpp"
#include "checkconf/load.hpp"
#include "checkconf/options.hpp"
#include "checkconf/report.hpp"

namespace {

constexpr int kExitErrors = 1;
constexpr int kExitUsage = 2;

// Also false when stat fails, so a missing path goes to LoadFile, which reports that it cannot be
// read.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = checkconf::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    std::cerr << "yamldns-checkconf: " << *error << "\n" << checkconf::kUsage;
    return kExitUsage;
  }
  const auto& options = std::get<checkconf::Options>(parsed);
  // The whole command line is parsed by now, so a usage error wins over --help and --version.
  if (options.help) {
    std::cout << checkconf::kUsage;
    return 0;
  }
  if (options.version) {
    std::cout << "yamldns-checkconf " YAMLDNS_VERSION "\n";
    return 0;
  }
  // An empty target means the working directory.
  checkconf::Loaded loaded = options.target.empty() || IsDirectory(options.target)
                                 ? checkconf::LoadFromDir(options.target)
                                 : checkconf::LoadFile(options.target);
  // When the file was not applied, loading has already added an error that says why.
  if (loaded.applied) {
    auto more = checkconf::CheckValues(loaded.store, loaded.diag);
    loaded.findings.insert(loaded.findings.end(), more.begin(), more.end());
  }
  // This comes before the printing and the exit status, so both see the same kinds.
  if (options.strict) loaded.findings = checkconf::Strict(std::move(loaded.findings));
  for (const checkconf::Finding& finding : loaded.findings) {
    std::cerr << checkconf::Format(loaded.file, finding) << "\n";
  }
  const bool errors = checkconf::HasErrors(loaded.findings);
  if (!errors && !options.quiet) std::cout << checkconf::Summary(loaded.file, loaded.store);
  // Printed even after errors, from whatever the store holds then. Findings go to stderr, so
  // stdout has only the summary and this.
  if (options.explain) std::cout << checkconf::Explain(loaded.store, *options.explain);
  return errors ? kExitErrors : 0;
}
