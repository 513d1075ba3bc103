/*
 * Fixes the rules by which a Value of any kind is read as an integer or as text, and how floats
 * are spelled. The tables pass one value per case to ToInt or ToText and compare the result. ToInt
 * has no separate error result: what it cannot read gives 0, so an expected 0 may mean either the
 * number or a refusal.
 */
#include "convert.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>

namespace confstore {
namespace {

struct IntCase {
  Value value;
  int64_t expected;
};
// GoogleTest finds this through the argument's namespace and uses it to show the parameter;
// without it a failure would print the struct's raw bytes.
void PrintTo(const IntCase& c, std::ostream* os) { *os << c.expected; }

class IntegerReadTest : public testing::TestWithParam<IntCase> {};

TEST_P(IntegerReadTest, Converts) { EXPECT_EQ(ToInt(&GetParam().value), GetParam().expected); }

// Unsigned values keep their bits, so the largest uint64_t reads as -1 and 2^63 as the lowest
// int64_t. Floats lose their fraction toward zero, -1.5 giving -1; NaN, the infinities and floats
// outside the int64_t range, such as 1e19, give 0, while -2^63 is still in range. Null, times,
// lists and maps give 0 too.
INSTANTIATE_TEST_SUITE_P(
    Values, IntegerReadTest,
    testing::Values(IntCase{Value::Null{}, 0}, IntCase{int64_t{-7}, -7},
                    IntCase{std::numeric_limits<uint64_t>::max(), -1},
                    IntCase{uint64_t{9223372036854775808u}, std::numeric_limits<int64_t>::min()},
                    IntCase{53.9, 53}, IntCase{-1.5, -1}, IntCase{-0.5, 0}, IntCase{true, 1},
                    IntCase{false, 0}, IntCase{std::numeric_limits<double>::quiet_NaN(), 0},
                    IntCase{std::numeric_limits<double>::infinity(), 0},
                    IntCase{-std::numeric_limits<double>::infinity(), 0}, IntCase{1e19, 0},
                    IntCase{-9223372036854775808.0, std::numeric_limits<int64_t>::min()},
                    IntCase{TimePoint{2001, 1, 1}, 0}, IntCase{Value::List{int64_t{1}}, 0},
                    IntCase{Value::Map{{"a", int64_t{1}}}, 0}));

// A leading 0 means octal, as 0o does: "053" is 5 * 8 + 3 = 43, and "08" gives 0 because 8 is no
// octal digit. A single underscore may stand between digits or right after a base prefix, but not
// doubled, leading or trailing. A fraction passes only if it is all zeros, so "53.00" is 53 while
// "53." and "53.5" give 0. Text beyond the int64_t range gives 0 and does not wrap.
INSTANTIATE_TEST_SUITE_P(
    Texts, IntegerReadTest,
    testing::Values(
        IntCase{std::string("53"), 53}, IntCase{std::string("053"), 43},
        IntCase{std::string("065"), 53}, IntCase{std::string("08"), 0},
        IntCase{std::string("0x35"), 53}, IntCase{std::string("0X35"), 53},
        IntCase{std::string("0o65"), 53}, IntCase{std::string("0b110101"), 53},
        IntCase{std::string("-53"), -53}, IntCase{std::string("+53"), 53},
        IntCase{std::string("5_3"), 53}, IntCase{std::string("0x_35"), 53},
        IntCase{std::string("0_65"), 53}, IntCase{std::string("5__3"), 0},
        IntCase{std::string("_53"), 0}, IntCase{std::string("53_"), 0},
        IntCase{std::string("53.0"), 53}, IntCase{std::string("53.00"), 53},
        IntCase{std::string("0x35.0"), 53}, IntCase{std::string("530"), 530},
        IntCase{std::string("53."), 0}, IntCase{std::string("53.5"), 0},
        IntCase{std::string("udp"), 0}, IntCase{std::string(""), 0}, IntCase{std::string(" 53"), 0},
        IntCase{std::string("0x"), 0},
        IntCase{std::string("9223372036854775807"), std::numeric_limits<int64_t>::max()},
        IntCase{std::string("-9223372036854775808"), std::numeric_limits<int64_t>::min()},
        IntCase{std::string("9223372036854775808"), 0},
        IntCase{std::string("99999999999999999999999"), 0}));

// Each range taken from both sides: the int64_t ends and one past them, for text and floats, and
// the digit characters of each base with their neighbours ('/' and ':' around '0'..'9', '@' and
// 'G' around 'A'..'F', '`' and 'g' around 'a'..'f').
INSTANTIATE_TEST_SUITE_P(
    Bounds, IntegerReadTest,
    testing::Values(IntCase{std::string("-9223372036854775809"), 0},
                    IntCase{std::string("18446744073709551615"), 0},
                    IntCase{std::string("18446744073709551616"), 0},
                    IntCase{std::string("0x7fffffffffffffff"), std::numeric_limits<int64_t>::max()},
                    IntCase{std::string("0x8000000000000000"), 0},
                    IntCase{0x1p63 - 1024, int64_t{0x7ffffffffffffc00}}, IntCase{0x1p63, 0},
                    IntCase{-0x1p63 - 2048, 0}, IntCase{std::string("0x9"), 9},
                    IntCase{std::string("0x0"), 0}, IntCase{std::string("0x/"), 0},
                    IntCase{std::string("0x:"), 0}, IntCase{std::string("0xA"), 10},
                    IntCase{std::string("0xF"), 15}, IntCase{std::string("0x@"), 0},
                    IntCase{std::string("0xG"), 0}, IntCase{std::string("0xa"), 10},
                    IntCase{std::string("0xf"), 15}, IntCase{std::string("0x`"), 0},
                    IntCase{std::string("0xg"), 0}, IntCase{std::string("0o7"), 7},
                    IntCase{std::string("0o8"), 0}, IntCase{std::string("07"), 7},
                    IntCase{std::string("0b1"), 1}, IntCase{std::string("0b2"), 0},
                    IntCase{std::string("9"), 9}, IntCase{std::string("9:"), 0},
                    IntCase{std::string("/9"), 0}));

// A cut needs a dot followed by at least one zero and nothing else. "530" has no dot and "53." no
// zero, so both stay; "1.0.0" loses only its last ".0", and ".0" leaves empty text.
TEST(CutTrailingZerosTest, CutsOnlyAfterAZero) {
  const std::pair<const char*, const char*> cases[] = {
      {"53.0", "53"},   {"53.00", "53"}, {"530", "530"}, {"53.", "53."}, {"53.5", "53.5"},
      {"1.0.0", "1.0"}, {"0", "0"},      {".0", ""},     {"", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(CutTrailingZeros(in), out) << in;
}

struct TextCase {
  Value value;
  const char* expected;
};
// PrintToString adds quotes, so an expected empty text is still visible in the output.
void PrintTo(const TextCase& c, std::ostream* os) {
  *os << testing::PrintToString(std::string(c.expected));
}

class TextReadTest : public testing::TestWithParam<TextCase> {};

TEST_P(TextReadTest, Converts) { EXPECT_EQ(ToText(&GetParam().value), GetParam().expected); }

// Unlike ToInt, ToText keeps the largest uint64_t unsigned. Floats are written without an exponent
// and without a needless ".0", so 1e21 is a 1 with 21 zeros. The last TimePoint field is the zone
// offset in minutes: -300 prints as -05:00 and 330 as +05:30. The field before it counts
// nanoseconds, 100000000 printing as .1, and a date alone reads as midnight with Z.
INSTANTIATE_TEST_SUITE_P(
    Values, TextReadTest,
    testing::Values(TextCase{Value::Null{}, ""}, TextCase{std::string("udp"), "udp"},
                    TextCase{int64_t{-53}, "-53"}, TextCase{int64_t{0}, "0"},
                    TextCase{std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
                    TextCase{true, "true"}, TextCase{false, "false"}, TextCase{10.0, "10"},
                    TextCase{1.1, "1.1"}, TextCase{1e3, "1000"},
                    TextCase{1e21, "1000000000000000000000"}, TextCase{1.5e-7, "0.00000015"},
                    TextCase{-0.25, "-0.25"}, TextCase{123.456, "123.456"}, TextCase{0.0, "0"},
                    TextCase{std::numeric_limits<double>::infinity(), "+Inf"},
                    TextCase{-std::numeric_limits<double>::infinity(), "-Inf"},
                    TextCase{std::numeric_limits<double>::quiet_NaN(), "NaN"},
                    TextCase{Value::List{int64_t{1}}, ""},
                    TextCase{Value::Map{{"a", int64_t{1}}}, ""},
                    TextCase{TimePoint{2001, 12, 14, 21, 59, 43, 100000000, -300},
                             "2001-12-14T21:59:43.1-05:00"},
                    TextCase{TimePoint{2001, 12, 14}, "2001-12-14T00:00:00Z"},
                    TextCase{TimePoint{2001, 1, 2, 3, 4, 5, 0, 330}, "2001-01-02T03:04:05+05:30"}));

// A null pointer reads the same as Value::Null.
TEST(TextReadTest, AbsentIsEmpty) { EXPECT_EQ(ToText(nullptr), ""); }

TEST(FloatTextTest, ExtremesAreWrittenInPlainDigitsAndReadBack) {
  for (double d : {5e-324, 1.7976931348623157e308, 2.5e-5, 123456789012345678.0, 0.1 + 0.2}) {
    const std::string text = FloatText(d);
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    // Compares for exact equality: the digits written must lead back to the very same double, not
    // to a near one.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
  }
  // 5e-324 is the smallest positive double, and one digit after 323 zeros is enough to identify
  // it. The sum 0.1 + 0.2 is not the double nearest to 0.3, so it needs all 17 digits.
  EXPECT_EQ(FloatText(5e-324), "0." + std::string(323, '0') + "5");
  EXPECT_EQ(FloatText(0.1 + 0.2), "0.30000000000000004");
}

}  // namespace
}  // namespace confstore
