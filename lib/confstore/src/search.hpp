// Search directories, candidate files and the format check.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace confstore {

// Expands "$HOME", $NAME and ${NAME}, joins a relative result to the working directory and cleans
// it lexically. Empty text when the working directory is needed but unknown.
std::string ExpandSearchDir(std::string_view dir);

// Lexical cleaning of a path: one "/" per run, no "." elements, ".." removes the element before
// it, no trailing "/".
std::string CleanPath(std::string_view path);

// Every candidate path in the order they are tried: per directory, base name + "." + each known
// extension, then the bare base name when `type` is set.
std::vector<std::string> CandidatePaths(const std::vector<std::string>& dirs,
                                        std::string_view base_name, std::string_view type);

// The candidates that FindCandidate would take, in order; it takes the first.
std::vector<std::string> UsableCandidates(const std::vector<std::string>& dirs,
                                          std::string_view base_name, std::string_view type);

// The first candidate whose status can be read (following links) and that is not a directory:
// per directory, base name + "." + each known extension, then the bare base name when `type` is
// set.
std::optional<std::string> FindCandidate(const std::vector<std::string>& dirs,
                                         std::string_view base_name, std::string_view type);

// The format of `file`: `type` when set, else the text after the last "." of its name. Nothing
// when that is not one of the known extensions, letter case included.
std::optional<std::string> FormatOf(std::string_view type, std::string_view file);

}  // namespace confstore
