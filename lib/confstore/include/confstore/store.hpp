// The configuration store: finds a configuration file by base name and type in its search
// directories, decodes it into a value tree with lower-case keys, and answers integer, text and
// text-table reads by case-insensitive dotted key path.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "confstore/diagnostics.hpp"
#include "confstore/value.hpp"

namespace confstore {

// Why a read failed: the cause, for a checker to tell causes apart, and the failure text.
struct ReadFailure {
  enum Reason {
    kNotFound,         // no candidate file
    kUnsupportedType,  // the format is not one that is decoded
    kNotRegularFile,   // a FIFO, device, socket or directory
    kUnreadable,       // the system refused to open or read it
    kTooLarge,         // more bytes than any configuration file has
    kMalformed,        // not a valid document, or not a mapping at the top
    kOverBudget,       // decodes to more memory than a file of its size may take
  };
  Reason reason;
  std::string text;
};

class Store {
 public:
  // Base name "config", no type, no search directories, empty content.
  Store();

  // Expands $HOME, $NAME and ${NAME}, makes the result absolute and cleans it lexically, then
  // appends it unless already listed. Empty text is ignored.
  void AddSearchDir(std::string_view dir);
  // Empty text is ignored.
  void SetBaseName(std::string_view name);
  // Empty text is ignored.
  void SetType(std::string_view type);

  // Finds the first candidate file, checks its format, reads and decodes the whole file and folds
  // its keys. On any failure the content stays empty and the failure text is returned; nothing is
  // printed. Returns nothing on success. A caller that passes `diag` also learns which file was
  // taken, where each entry was written and where a decode failed.
  std::optional<std::string> Read(Diagnostics* diag = nullptr);
  // The same read, giving the cause of a failure with its text.
  std::optional<ReadFailure> ReadWithReason(Diagnostics* diag = nullptr);

  // Reads the file at `path` as YAML, the way Read reads the candidate it takes.
  std::optional<std::string> ReadFile(const std::string& path, Diagnostics* diag = nullptr);
  std::optional<ReadFailure> ReadFileWithReason(const std::string& path,
                                                Diagnostics* diag = nullptr);

  // Every candidate that Read could take, in the order it tries them; it takes the first.
  std::vector<std::string> Candidates() const;

  // Reads by dotted, case-insensitive key path; an absent or unconvertible value gives 0, empty
  // text or an empty table.
  int64_t GetInt(std::string_view key) const;
  std::string GetString(std::string_view key) const;
  std::map<std::string, std::string> GetStringMap(std::string_view key) const;
  // The entries of that table in no fixed order, each name once; a table of a million names is
  // not sorted for a reader that indexes it by hash.
  std::vector<std::pair<std::string, std::string>> GetStringEntries(std::string_view key) const;
  // The value those reads convert, for a caller that must tell a number from a word; nothing
  // when absent or null.
  const Value* Find(std::string_view key) const;
  // The whole decoded tree: a mapping, empty before a read and after a failed one.
  const Value& Content() const { return content_; }

 private:
  std::optional<ReadFailure> Load(const std::string& file, bool yaml, Diagnostics* diag);

  std::vector<std::string> search_dirs_;
  std::string base_name_ = "config";
  std::string type_;
  Value content_ = Value::Map{};
};

// A configuration file path split into its search directory (with its final "/"), its base name
// and its extension without the dot: "./dns.yml" gives {"./", "dns", "yml"}.
struct PathParts {
  std::string dir, name, ext;
};
PathParts SplitConfigPath(std::string_view file_path);

}  // namespace confstore
