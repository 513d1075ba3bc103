/*
 * Turns search directories, a base name and an optional type into an ordered list of paths, then
 * picks from it by asking the file system. CandidatePaths alone fixes the order, so
 * UsableCandidates and FindCandidate agree on which file comes first. FormatOf is a separate,
 * purely textual step for the file that was picked.
 */
#include "search.hpp"

#include <sys/stat.h>

#include <array>

namespace confstore {
namespace {

// The known formats, in the order their extensions are tried.
constexpr std::array<std::string_view, 12> kExtensions = {"json",       "toml",   "yaml", "yml",
                                                          "properties", "props",  "prop", "hcl",
                                                          "tfvars",     "dotenv", "env",  "ini"};

// An empty directory gives the bare file name, and "/" gets no second slash: "/" and "a.yml" make
// "/a.yml".
std::string Join(std::string_view dir, std::string_view file) {
  std::string path(dir);
  if (!path.empty() && !path.ends_with('/')) path += '/';
  path += file;
  return path;
}

// A candidate is taken when its status can be read (following links) and it is no directory.
bool Usable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<std::string> CandidatePaths(const std::vector<std::string>& dirs,
                                        std::string_view base_name, std::string_view type) {
  std::vector<std::string> paths;
  for (const std::string& dir : dirs) {
    for (std::string_view ext : kExtensions) {
      paths.push_back(Join(dir, std::string(base_name) + "." + std::string(ext)));
    }
    // The type does not narrow the extensions above; it only adds the bare name, which may have no
    // extension to tell a format from.
    if (!type.empty()) paths.push_back(Join(dir, base_name));
  }
  return paths;
}

std::vector<std::string> UsableCandidates(const std::vector<std::string>& dirs,
                                          std::string_view base_name, std::string_view type) {
  std::vector<std::string> usable;
  for (std::string& path : CandidatePaths(dirs, base_name, type)) {
    if (Usable(path)) usable.push_back(std::move(path));
  }
  return usable;
}

std::optional<std::string> FindCandidate(const std::vector<std::string>& dirs,
                                         std::string_view base_name, std::string_view type) {
  for (std::string& path : CandidatePaths(dirs, base_name, type)) {
    // The list is a temporary that lives as long as this loop, so its string can be moved out.
    if (Usable(path)) return std::move(path);
  }
  return std::nullopt;
}

std::optional<std::string> FormatOf(std::string_view type, std::string_view file) {
  std::string_view format = type;
  if (format.empty()) {
    const std::string_view name = file.substr(file.rfind('/') + 1);  // npos + 1 is 0
    // Only the file name is searched, so "/a.d/conf" has no format, while ".env" gives "env".
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    format = name.substr(dot + 1);
  }
  for (std::string_view ext : kExtensions) {
    if (format == ext) return std::string(format);
  }
  return std::nullopt;
}

}  // namespace confstore
