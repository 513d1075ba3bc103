/*
 * Gives a plain scalar its type from its spelling alone. ResolvePlainScalar tries the fixed words
 * first, then, for text that starts with a digit or sign, a timestamp, an integer and a float in
 * that order; what matches nothing stays text. The readers report a mismatch as an empty optional,
 * so a failed try falls through to the next. ParseTimestamp walks the text with one position that
 * ReadNumber and Expect move only on success.
 */
#include "scalar.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>

#include "convert.hpp"

namespace confstore {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool OneOf(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text == w) return true;
  }
  return false;
}

// Reads 1..max_digits decimal digits at `pos`.
std::optional<int> ReadNumber(std::string_view text, std::size_t& pos, std::size_t min_digits,
                              std::size_t max_digits) {
  std::size_t n = 0;
  int value = 0;
  // Stops at max_digits and leaves further digits unread, so for "20245-01-01" the year reads 2024
  // and the caller's Expect then meets "5" instead of "-".
  while (pos + n < text.size() && n < max_digits && IsDigit(text[pos + n])) {
    value = value * 10 + (text[pos + n] - '0');
    ++n;
  }
  if (n < min_digits) return std::nullopt;
  pos += n;
  return value;
}

bool Expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// `month` must be 1 to 12, as it indexes the table. 2000 is a leap year, 1900 is not.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Optional sign, then digits with an optional "." and more digits, or "." and digits; then an
// optional exponent.
bool HasFloatForm(std::string_view text) {
  // Accepts "1.", ".5" and "1e5"; refuses ".", "1e" and words. from_chars alone would take "-inf"
  // as a number, so callers check the form first.
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++int_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == text.size();
}

// A float of valid form; nothing when it overflows the double range (such text stays text).
std::optional<double> ReadFloat(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);  // from_chars takes no "+"
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Tell underflow (reads as zero or a subnormal) from overflow.
    const std::string copy(text);
    // from_chars leaves the value unset for both kinds of range error. strtod gives 0 for "1e-400"
    // and infinity for "1e400"; it needs a terminated string, hence the copy.
    value = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(value)) return std::nullopt;
    return value;
  }
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Takes a date alone, a date and time joined by "T" or "t" with a required zone, or joined by a
// space with no zone. Anything left over at the end fails the whole text.
std::optional<TimePoint> ParseTimestamp(std::string_view text) {
  TimePoint t;
  std::size_t pos = 0;
  const auto year = ReadNumber(text, pos, 4, 4);
  if (!year || !Expect(text, pos, '-')) return std::nullopt;
  const auto month = ReadNumber(text, pos, 1, 2);
  if (!month || !Expect(text, pos, '-')) return std::nullopt;
  const auto day = ReadNumber(text, pos, 1, 2);
  // The month is checked before DaysInMonth runs, since the tests stop at the first that holds.
  if (!day || *month < 1 || *month > 12 || *day < 1 || *day > DaysInMonth(*year, *month)) {
    return std::nullopt;
  }
  t.year = *year;
  t.month = *month;
  t.day = *day;
  if (pos == text.size()) return t;

  const char separator = text[pos++];
  if (separator != 'T' && separator != 't' && separator != ' ') return std::nullopt;
  const auto hour = ReadNumber(text, pos, 1, 2);
  if (!hour || !Expect(text, pos, ':')) return std::nullopt;
  const auto minute = ReadNumber(text, pos, 1, 2);
  if (!minute || !Expect(text, pos, ':')) return std::nullopt;
  const auto second = ReadNumber(text, pos, 1, 2);
  if (!second || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  t.hour = *hour;
  t.minute = *minute;
  t.second = *second;
  // A dot with no digit after it is not consumed, so the checks below reject the text.
  if (pos + 1 < text.size() && text[pos] == '.' && IsDigit(text[pos + 1])) {
    ++pos;
    // Nanosecond precision; further digits are dropped.
    int scale = 100'000'000;
    // ".25" adds 200000000 and 50000000. After nine digits the scale is 0, so later ones add
    // nothing.
    while (pos < text.size() && IsDigit(text[pos])) {
      t.nanosecond += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
  }
  if (separator == ' ') {
    return pos == text.size() ? std::optional(t) : std::nullopt;
  }
  if (pos >= text.size()) return std::nullopt;
  if (text[pos] == 'Z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    const int sign = text[pos++] == '-' ? -1 : 1;
    const auto zone_hours = ReadNumber(text, pos, 2, 2);
    if (!zone_hours || !Expect(text, pos, ':')) return std::nullopt;
    const auto zone_minutes = ReadNumber(text, pos, 2, 2);
    if (!zone_minutes || *zone_hours > 23 || *zone_minutes > 59) return std::nullopt;
    // The sign covers hours and minutes together: "-05:30" gives -330.
    t.offset_minutes = sign * (*zone_hours * 60 + *zone_minutes);
  } else {
    return std::nullopt;
  }
  return pos == text.size() ? std::optional(t) : std::nullopt;
}

Value ResolvePlainScalar(std::string_view text) {
  if (OneOf(text, {"true", "True", "TRUE"})) return true;
  if (OneOf(text, {"false", "False", "FALSE"})) return false;
  // Empty text returns here, so reading the first character below is valid.
  if (OneOf(text, {"", "~", "null", "Null", "NULL"})) return Value::Null{};
  if (OneOf(text, {".nan", ".NaN", ".NAN"})) return std::numeric_limits<double>::quiet_NaN();
  if (OneOf(text, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) {
    return std::numeric_limits<double>::infinity();
  }
  if (OneOf(text, {"-.inf", "-.Inf", "-.INF"})) return -std::numeric_limits<double>::infinity();

  const char first = text[0];
  if (IsDigit(first) || first == '+' || first == '-') {
    if (auto time = ParseTimestamp(text)) return *time;
    std::string plain;
    for (char c : text) {
      // Underscores are dropped wherever they stand, so "1__000" becomes 1000 although
      // ParseIntegerLiteral would refuse it as written. The timestamp was tried on the unchanged
      // text.
      if (c != '_') plain.push_back(c);
    }
    // Integers go before floats, so "010" is 8. "08" is no octal literal and becomes the float 8.
    if (const auto literal = ParseIntegerLiteral(plain)) {
      if (const auto signed_value = ToInt64(*literal)) return *signed_value;
      // Above the int64_t range a positive literal stays unsigned. A negative one below it falls
      // through to the float reading, as does a magnitude over 64 bits.
      if (!literal->negative) return literal->magnitude;
    }
    if (HasFloatForm(plain)) {
      if (const auto f = ReadFloat(plain)) return *f;
    }
    // Returns the original text, underscores included.
    return Text(text);
  }
  // Underscores are not dropped on this path: ".5" is a float, "._5" is text.
  if (first == '.' && HasFloatForm(text)) {
    if (const auto f = ReadFloat(text)) return *f;
  }
  return Text(text);
}

}  // namespace confstore
