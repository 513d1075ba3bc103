// Reading a configuration the way the daemon reads it, keeping what a checker must report.
#pragma once

#include <string>
#include <vector>

#include "checkconf/finding.hpp"
#include "confstore/diagnostics.hpp"
#include "confstore/store.hpp"

namespace checkconf {

struct Loaded {
  confstore::Store store;
  confstore::Diagnostics diag;
  std::string file;      // the file read (or the directory searched), as messages name it
  bool applied = false;  // the daemon would apply this file
  std::vector<Finding> findings;
};

// What a daemon started in `dir` reads: the same candidate search and decode as "./dns.yml"
// from that working directory.
Loaded LoadFromDir(const std::string& dir);

// `path` decoded as the daemon decodes the candidate it takes.
Loaded LoadFile(const std::string& path);

}  // namespace checkconf
