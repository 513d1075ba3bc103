// Lookup of a dotted key path in folded content.
#pragma once

#include <string_view>

#include "confstore/value.hpp"

namespace confstore {

// The value at `key`, trying the longest run of leading parts as one key first; a null value
// counts as absent. Nothing when absent.
const Value* FindKey(const Value& root, std::string_view key);

}  // namespace confstore
