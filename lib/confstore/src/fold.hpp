// Case folding of keys.
#pragma once

#include <string>
#include <string_view>

#include "confstore/value.hpp"

namespace confstore {

// Lower-case form of UTF-8 text: A-Z to a-z, other letters by their Unicode lower-case mapping.
std::string FoldCase(std::string_view text);

// Folds every key of every mapping in `value`, also in mappings inside lists. When two keys of
// one mapping fold to the same text, the later entry wins.
void FoldKeys(Value& value);

}  // namespace confstore
