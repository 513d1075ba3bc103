/*
 * Turns stored values into integers and text, and reads the integer literals that text may hold.
 * ToInt and ToText both pick a conversion by the type the value holds. For text, ToInt passes the
 * string through CutTrailingZeros, ParseIntegerLiteral and ToInt64 in that order, and a failure in
 * either of the last two reads 0. A literal travels as a sign and an unsigned magnitude, so the
 * signed range is judged only in ToInt64.
 */
#include "convert.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

namespace confstore {
namespace {

// The 99 for a non-digit is above every base used here, so the caller's one test against the base
// rejects both foreign characters and digits too large for it, such as "8" in octal.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Joins lambdas into one overload set for std::visit. An exact non-template lambda wins over a
// `const auto&` one, which therefore serves as the fallback.
template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;  // clang 14 does not deduce aggregates yet

}  // namespace

std::optional<IntegerLiteral> ParseIntegerLiteral(std::string_view text) {
  IntegerLiteral literal;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    literal.negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // After a base prefix an "_" may follow at once, as if the prefix were a digit.
  bool after_digit = false;
  if (text.size() >= 2 && text[0] == '0') {
    switch (text[1]) {
      case 'x':
      case 'X':
        base = 16;
        break;
      case 'o':
      case 'O':
        base = 8;
        break;
      case 'b':
      case 'B':
        base = 2;
        break;
      default:
        break;
    }
    if (base != 10) {
      text.remove_prefix(2);
      after_digit = true;
    } else {
      // The "0" is not removed, so it counts as a digit: "0_7" reads 7, while "08" fails.
      base = 8;  // a leading "0" means octal; "0" alone reads the same in either base
    }
  }
  bool any_digit = false;
  bool last_underscore = false;
  for (char c : text) {
    if (c == '_') {
      // Refuses an underscore at the start or after another one; a trailing one is caught after
      // the loop.
      if (!after_digit) return std::nullopt;
      after_digit = false;
      last_underscore = true;
      continue;
    }
    const int digit = DigitValue(c);
    if (digit >= base) return std::nullopt;
    // Tested before multiplying, since unsigned overflow would wrap silently. In base 10 with
    // 1844674407370955161 so far, a next digit 5 gives exactly the 64-bit maximum and passes; 6
    // fails.
    if (literal.magnitude > (std::numeric_limits<uint64_t>::max() - digit) / base) {
      return std::nullopt;
    }
    literal.magnitude = literal.magnitude * base + digit;
    any_digit = true;
    after_digit = true;
    last_underscore = false;
  }
  // A bare sign or prefix such as "0x" ends here, having no digit.
  if (!any_digit || last_underscore) return std::nullopt;
  return literal;
}

std::optional<int64_t> ToInt64(const IntegerLiteral& literal) {
  constexpr uint64_t kMaxPositive = std::numeric_limits<int64_t>::max();
  if (!literal.negative) {
    if (literal.magnitude > kMaxPositive) return std::nullopt;
    return static_cast<int64_t>(literal.magnitude);
  }
  // The negative side reaches one further: magnitude 2^63 is the lowest int64_t.
  if (literal.magnitude > kMaxPositive + 1) return std::nullopt;
  return static_cast<int64_t>(0 - literal.magnitude);  // two's complement negation
}

std::string_view CutTrailingZeros(std::string_view text) {
  bool saw_zero = false;
  // The index is tested before it is decreased, so the unsigned counter reaches 0 without
  // wrapping. "100" stops at the "1" and stays whole; "53." has no zero after the dot and stays
  // too.
  for (std::size_t i = text.size(); i-- > 0;) {
    if (text[i] == '0') {
      saw_zero = true;
    } else if (text[i] == '.') {
      if (saw_zero) return text.substr(0, i);
    } else {
      break;
    }
  }
  return text;
}

int64_t ToInt(const Value* value) {
  if (value == nullptr) return 0;
  return std::visit(
      Overloaded{
          [](bool b) -> int64_t { return b ? 1 : 0; },
          [](int64_t i) -> int64_t { return i; },
          [](uint64_t u) -> int64_t { return static_cast<int64_t>(u); },  // same 64 bits
          [](double d) -> int64_t {
            // Not-a-number, infinities and floats beyond the int64_t range read 0.
            if (!std::isfinite(d)) return 0;
            const double truncated = std::trunc(d);
            // The upper test is `>=` because 2^63 is a double but 2^63 - 1 is not. Casting a value
            // outside this range would be undefined.
            if (truncated < -0x1p63 || truncated >= 0x1p63) return 0;
            return static_cast<int64_t>(truncated);
          },
          [](const Text& s) -> int64_t {
            // So "7.00" reads 7 and "010" reads 8, but "7.50" reads 0, not 7.
            const auto literal = ParseIntegerLiteral(CutTrailingZeros(s));
            if (!literal) return 0;
            return ToInt64(*literal).value_or(0);
          },
          [](const auto&) -> int64_t { return 0; },
      },
      value->data);
}

std::string FloatText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The shortest round-trip digits in scientific form, e.g. "-1.25e+02", laid out again as plain
  // digits.
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, result.ptr - buf);
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  // from_chars accepts "-" but not "+", so a plus is skipped.
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exponent);
  // The value is 0.<digits> times 10 to the power (exponent + 1).
  const int int_digits = exponent + 1;
  // With digits "125", exponent -3 gives int_digits -2 and "0.00125"; exponent 1 gives 2 and
  // "12.5"; exponent 4 gives 5 and "12500". Zero has digits "0" and exponent 0, which gives "0".
  if (int_digits <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-int_digits), '0');
    out += digits;
  } else if (static_cast<std::size_t>(int_digits) >= digits.size()) {
    out += digits;
    out.append(int_digits - digits.size(), '0');
  } else {
    out += digits.substr(0, int_digits);
    out += '.';
    out += digits.substr(int_digits);
  }
  return out;
}

std::string TimeText(const TimePoint& t) {
  char buf[80];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day,
                        t.hour, t.minute, t.second);
  std::string out(buf, n);
  // A nonzero fraction leaves a digit for the stripping loop to stop at: 120000000 becomes ".12".
  if (t.nanosecond != 0) {
    n = std::snprintf(buf, sizeof buf, ".%09d", t.nanosecond);
    std::string fraction(buf, n);
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  if (t.offset_minutes == 0) {
    out += 'Z';
  } else {
    // The sign is taken off first, or division and remainder would both carry it: -330 becomes
    // "-05:30".
    const int offset = t.offset_minutes < 0 ? -t.offset_minutes : t.offset_minutes;
    n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offset_minutes < 0 ? '-' : '+', offset / 60,
                      offset % 60);
    out.append(buf, n);
  }
  return out;
}

// Null, lists and mappings read as empty text, the same as an absent value. There is no catch-all
// here, unlike in ToInt.
std::string ToText(const Value* value) {
  if (value == nullptr) return {};
  return std::visit(Overloaded{
                        [](Value::Null) { return std::string(); },
                        [](bool b) { return std::string(b ? "true" : "false"); },
                        [](int64_t i) { return std::to_string(i); },
                        [](uint64_t u) { return std::to_string(u); },
                        [](double d) { return FloatText(d); },
                        [](const Text& s) { return s.str(); },
                        [](const Box<TimePoint>& t) { return TimeText(*t); },
                        [](const Box<Value::List>&) { return std::string(); },
                        [](const Box<Value::Map>&) { return std::string(); },
                    },
                    value->data);
}

}  // namespace confstore
