// Decoders from file bytes to a value tree whose top level is a mapping. Keys are as written
// (not yet folded to lower case).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "confstore/diagnostics.hpp"
#include "confstore/value.hpp"

namespace confstore {

// Why a decode failed: the text is not a valid document (or not a mapping at the top), or what it
// decodes to would take more memory than a file of its size may: a multiple of its size, never
// more than an absolute cap, counting the parse tree and the values built from it.
enum class DecodeFailure { kMalformed, kOverBudget };

enum class Syntax { kYaml, kJson };

// The memory a decode of `bytes` input bytes written in `syntax` may take.
std::size_t DecodeBudget(std::size_t bytes, Syntax syntax);

// Decodes the first YAML document of `bytes` (UTF-8, or UTF-8/UTF-16 with a byte-order mark).
// Empty input, comments only or a null document give an empty mapping. On failure returns nothing
// and, when `error` is given, stores the reason there.
// A caller that passes `diag` also learns where each entry was written and where a failure is.
// `failure`, when given, learns why a decode failed.
std::optional<Value> DecodeYaml(std::string_view bytes, std::string* error = nullptr,
                                Diagnostics* diag = nullptr, DecodeFailure* failure = nullptr);

// Decodes `bytes` as one JSON object (RFC 8259).
std::optional<Value> DecodeJson(std::string_view bytes, std::string* error = nullptr,
                                DecodeFailure* failure = nullptr);

}  // namespace confstore
