// Conversions of stored values for the integer and text reads, and the integer-literal rules
// they share with scalar resolution.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "confstore/value.hpp"

namespace confstore {

struct IntegerLiteral {
  bool negative = false;
  uint64_t magnitude = 0;
};

// Optional sign; then "0x"/"0X" hex, "0o"/"0O" octal, "0b"/"0B" binary, "0" + octal digits, or
// decimal digits. A single "_" may stand between digits and after a base prefix. Nothing when the
// text is not such a literal or its magnitude exceeds 64 bits.
std::optional<IntegerLiteral> ParseIntegerLiteral(std::string_view text);

// The literal's value when it fits in int64_t.
std::optional<int64_t> ToInt64(const IntegerLiteral& literal);

// Cuts "53.00" to "53": scanning leftwards over "0" and ".", cut before the first "." met after
// at least one "0"; any other character first leaves the text unchanged.
std::string_view CutTrailingZeros(std::string_view text);

// Integer read; `value` null means absent.
int64_t ToInt(const Value* value);
// Text read; `value` null means absent.
std::string ToText(const Value* value);

// Shortest text that reads back as the same double, in plain digits without exponent.
std::string FloatText(double value);
// RFC 3339 text with the fraction's trailing zeros dropped and "Z" for a zero offset.
std::string TimeText(const TimePoint& time);

}  // namespace confstore
