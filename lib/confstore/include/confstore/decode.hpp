// Decoders from file bytes to a value tree whose top level is a mapping. Keys are as written
// (not yet folded to lower case).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "confstore/diagnostics.hpp"
#include "confstore/value.hpp"

namespace confstore {

// Decodes the first YAML document of `bytes` (UTF-8, or UTF-8/UTF-16 with a byte-order mark).
// Empty input, comments only or a null document give an empty mapping. On failure returns nothing
// and, when `error` is given, stores the reason there.
// A caller that passes `diag` also learns where each entry was written and where a failure is.
std::optional<Value> DecodeYaml(std::string_view bytes, std::string* error = nullptr,
                                Diagnostics* diag = nullptr);

// Decodes `bytes` as one JSON object (RFC 8259).
std::optional<Value> DecodeJson(std::string_view bytes, std::string* error = nullptr);

}  // namespace confstore
