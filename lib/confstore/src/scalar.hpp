// Resolution of plain (unquoted) YAML scalars to typed values.
#pragma once

#include <optional>
#include <string_view>

#include "confstore/value.hpp"

namespace confstore {

// Applies the plain-scalar rules in their order: booleans, nulls, not-a-number and infinities;
// then, for a leading digit or sign, point in time, integer, float; then a leading "." float;
// anything else is text.
Value ResolvePlainScalar(std::string_view text);

// "YYYY-M-D", alone or followed by "T"/"t" and a time with zone, or by one space and a time
// without zone. Nothing when the text is not such a point in time or names no real date.
std::optional<TimePoint> ParseTimestamp(std::string_view text);

}  // namespace confstore
