// The text-table read.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "confstore/value.hpp"

namespace confstore {

// A mapping gives its entries by the text read; text is read as a JSON object with names kept as
// written; anything else, or `value` null (absent), gives an empty table.
std::map<std::string, std::string> ToStringTable(const Value* value);
// The same table in no fixed order (a mapping's in file order), each name once: nothing is
// sorted, for a reader that builds an index of its own.
std::vector<std::pair<std::string, std::string>> ToStringEntries(const Value* value);

}  // namespace confstore
