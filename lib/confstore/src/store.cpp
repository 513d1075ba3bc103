/*
 * Finds a config file, decodes it to a tree and answers key lookups from that tree. The search
 * directories, base name and type set beforehand steer Read, whereas ReadFile takes a path
 * directly; both end in Load. Each read clears content_ before anything can fail, so after a
 * failed read lookups see an empty map, not older values. The getters look up through FindKey and
 * differ in the conversion applied.
 */
#include "confstore/store.hpp"

#include <algorithm>

#include "confstore/decode.hpp"
#include "convert.hpp"
#include "entry_fold.hpp"
#include "file_read.hpp"
#include "fold.hpp"
#include "json_table.hpp"
#include "path.hpp"
#include "search.hpp"

namespace confstore {

Store::Store() = default;

// Duplicates are judged on the expanded, cleaned text, so "/etc/app/" after "/etc/app" adds
// nothing and the earlier place in the search order stays.
void Store::AddSearchDir(std::string_view dir) {
  if (dir.empty()) return;
  std::string absolute = ExpandSearchDir(dir);
  if (std::find(search_dirs_.begin(), search_dirs_.end(), absolute) == search_dirs_.end()) {
    search_dirs_.push_back(std::move(absolute));
  }
}

void Store::SetBaseName(std::string_view name) {
  if (!name.empty()) base_name_ = name;
}

void Store::SetType(std::string_view type) {
  if (!type.empty()) type_ = type;
}

// An empty result means success; otherwise it is the failure's text, with its kind dropped.
std::optional<std::string> Store::Read(Diagnostics* diag) {
  auto failure = ReadWithReason(diag);
  if (!failure) return std::nullopt;
  return std::move(failure->text);
}

std::optional<ReadFailure> Store::ReadWithReason(Diagnostics* diag) {
  content_ = Value::Map{};
  const auto file = FindCandidate(search_dirs_, base_name_, type_);
  if (!file) {
    return ReadFailure{ReadFailure::kNotFound, "config file \"" + base_name_ + "\" not found"};
  }
  // Set before the format check and the load, so that their failures can be tied to a file.
  if (diag != nullptr) diag->file = *file;
  const auto format = FormatOf(type_, *file);
  if (!format) {
    return ReadFailure{ReadFailure::kUnsupportedType, "unsupported config type for " + *file};
  }
  // Only YAML and JSON are decoded; the other known formats fail the read.
  const bool yaml = *format == "yaml" || *format == "yml";
  if (!yaml && *format != "json") {
    return ReadFailure{ReadFailure::kUnsupportedType,
                       "unsupported config type \"" + *format + "\""};
  }
  return Load(*file, yaml, diag);
}

std::optional<std::string> Store::ReadFile(const std::string& path, Diagnostics* diag) {
  auto failure = ReadFileWithReason(path, diag);
  if (!failure) return std::nullopt;
  return std::move(failure->text);
}

// The file is decoded as YAML whatever its extension or the set type.
std::optional<ReadFailure> Store::ReadFileWithReason(const std::string& path, Diagnostics* diag) {
  content_ = Value::Map{};
  if (diag != nullptr) diag->file = path;
  return Load(path, /*yaml=*/true, diag);
}

std::vector<std::string> Store::Candidates() const {
  return UsableCandidates(search_dirs_, base_name_, type_);
}

std::optional<ReadFailure> Store::Load(const std::string& file, bool yaml, Diagnostics* diag) {
  std::string bytes;
  if (auto failure = ReadRegularFile(file, bytes)) return failure;
  std::string error;
  DecodeFailure why = DecodeFailure::kMalformed;
  auto tree = yaml ? DecodeYaml(bytes, &error, diag, &why) : DecodeJson(bytes, &error, &why);
  if (!tree) {
    return ReadFailure{
        why == DecodeFailure::kOverBudget ? ReadFailure::kOverBudget : ReadFailure::kMalformed,
        std::move(error)};
  }
  FoldKeys(*tree);
  if (diag != nullptr) FoldEntryKeys(*diag);
  // Stored only after decoding has succeeded and the keys are folded, so lookups do not meet a
  // half-built tree.
  content_ = std::move(*tree);
  return std::nullopt;
}

int64_t Store::GetInt(std::string_view key) const { return ToInt(FindKey(content_, key)); }

std::string Store::GetString(std::string_view key) const { return ToText(FindKey(content_, key)); }

std::map<std::string, std::string> Store::GetStringMap(std::string_view key) const {
  return ToStringTable(FindKey(content_, key));
}

std::vector<std::pair<std::string, std::string>> Store::GetStringEntries(
    std::string_view key) const {
  return ToStringEntries(FindKey(content_, key));
}

// Reads replace content_, so a pointer taken from here should not be kept across one.
const Value* Store::Find(std::string_view key) const { return FindKey(content_, key); }

PathParts SplitConfigPath(std::string_view file_path) {
  const std::size_t slash = file_path.rfind('/');
  const std::size_t file_start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view file = file_path.substr(file_start);
  const std::size_t dot = file.rfind('.');
  // The dot stays in fe so that the name can be cut by its length: "/etc/app.tar.gz" gives
  // "/etc/", "app.tar" and "gz". A lone trailing dot ends up in neither part: "app." gives "app"
  // and an empty extension.
  const std::string_view fe = dot == std::string_view::npos ? "" : file.substr(dot);
  PathParts parts;
  parts.dir = file_path.substr(0, file_start);
  parts.name = file.substr(0, file.size() - fe.size());
  parts.ext = fe.size() > 1 ? fe.substr(1) : "";
  return parts;
}

}  // namespace confstore
