// The text-table read.
#pragma once

#include <map>
#include <string>

#include "confstore/value.hpp"

namespace confstore {

// A mapping gives its entries by the text read; text is read as a JSON object with names kept as
// written; anything else, or `value` null (absent), gives an empty table.
std::map<std::string, std::string> ToStringTable(const Value* value);

}  // namespace confstore
