/*
 * Checks how the text of an unquoted scalar turns into a typed Value: null, bool, integer, double
 * or time, or the unchanged text when no rule accepts it. Three tables feed one parameterized
 * test, which resolves each text and compares the result with the expected Value. NaN has a test
 * of its own because it never compares equal to itself.
 */
#include "scalar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace confstore {
namespace {

struct PlainCase {
  const char* text;
  Value expected;
};
// GoogleTest finds this overload by argument-dependent lookup. Quoting the text keeps the empty
// input visible as "" in failure output.
void PrintTo(const PlainCase& c, std::ostream* os) {
  *os << testing::PrintToString(std::string(c.text));
}

class PlainScalarTest : public testing::TestWithParam<PlainCase> {};

TEST_P(PlainScalarTest, ResolvesByFirstMatchingRule) {
  EXPECT_EQ(ResolvePlainScalar(GetParam().text), GetParam().expected) << GetParam().text;
}

// Words count only in lower case, capitalized or all capitals, so "tRUE" and "nULL" stay text, as
// do "yes" and "off". Empty text is null, not an empty string.
INSTANTIATE_TEST_SUITE_P(
    Words, PlainScalarTest,
    testing::Values(PlainCase{"true", true}, PlainCase{"True", true}, PlainCase{"TRUE", true},
                    PlainCase{"false", false}, PlainCase{"FALSE", false},
                    PlainCase{"tRUE", std::string("tRUE")}, PlainCase{"yes", std::string("yes")},
                    PlainCase{"off", std::string("off")}, PlainCase{"", Value::Null{}},
                    PlainCase{"~", Value::Null{}}, PlainCase{"null", Value::Null{}},
                    PlainCase{"Null", Value::Null{}}, PlainCase{"NULL", Value::Null{}},
                    PlainCase{"nULL", std::string("nULL")},
                    PlainCase{".inf", std::numeric_limits<double>::infinity()},
                    PlainCase{"+.INF", std::numeric_limits<double>::infinity()},
                    PlainCase{"-.Inf", -std::numeric_limits<double>::infinity()},
                    PlainCase{"udp", std::string("udp")},
                    PlainCase{"192.168.1.1", std::string("192.168.1.1")}));

// A leading zero means octal: "053" is 5*8+3 = 43. "08" has no octal reading and ends up as the
// double 8.0. Integers widen by range: 9223372036854775808 is one past the int64_t maximum and
// becomes uint64_t, while 18446744073709551616 is one past the uint64_t maximum and becomes a
// double. "1e400" overflows a double and stays text, but "1e-400" underflows to 0.0.
INSTANTIATE_TEST_SUITE_P(
    Numbers, PlainScalarTest,
    testing::Values(PlainCase{"53", int64_t{53}}, PlainCase{"053", int64_t{43}},
                    PlainCase{"0x35", int64_t{53}}, PlainCase{"0o65", int64_t{53}},
                    PlainCase{"0b110101", int64_t{53}}, PlainCase{"5_3", int64_t{53}},
                    PlainCase{"-0x35", int64_t{-53}}, PlainCase{"+53", int64_t{53}},
                    PlainCase{"0", int64_t{0}}, PlainCase{"_5", std::string("_5")},
                    PlainCase{"-9223372036854775808", std::numeric_limits<int64_t>::min()},
                    PlainCase{"9223372036854775808", uint64_t{9223372036854775808u}},
                    PlainCase{"18446744073709551615", std::numeric_limits<uint64_t>::max()},
                    PlainCase{"18446744073709551616", 18446744073709551616.0},
                    PlainCase{"-9223372036854775809", -9223372036854775809.0}, PlainCase{"08", 8.0},
                    PlainCase{"09", 9.0}, PlainCase{"53.0", 53.0}, PlainCase{"53.", 53.0},
                    PlainCase{"1.10", 1.1}, PlainCase{"1e3", 1000.0}, PlainCase{"-1.5E-1", -0.15},
                    PlainCase{"1_0.5", 10.5}, PlainCase{".5", 0.5}, PlainCase{".5e1", 5.0},
                    PlainCase{".", std::string(".")}, PlainCase{".x", std::string(".x")},
                    PlainCase{"1e400", std::string("1e400")}, PlainCase{"1e-400", 0.0},
                    PlainCase{"0x", std::string("0x")}, PlainCase{"1.2.3", std::string("1.2.3")},
                    PlainCase{"-", std::string("-")}, PlainCase{"53 udp", std::string("53 udp")},
                    PlainCase{"1e", std::string("1e")}));

// The offset is held in minutes and the fraction in nanoseconds, so "43.1-05:00" gives 43,
// 100000000 and -300. The form with T needs a zone and the form with a space must have none;
// swapping them yields text. Dates are checked against the calendar: February 29 exists in 2000
// but not in 2001.
INSTANTIATE_TEST_SUITE_P(
    Times, PlainScalarTest,
    testing::Values(PlainCase{"2001-12-14", TimePoint{2001, 12, 14}},
                    PlainCase{"2001-1-2", TimePoint{2001, 1, 2}},
                    PlainCase{"2001-12-14T21:59:43.1-05:00",
                              TimePoint{2001, 12, 14, 21, 59, 43, 100000000, -300}},
                    PlainCase{"2001-12-14t21:59:43Z", TimePoint{2001, 12, 14, 21, 59, 43}},
                    PlainCase{"2001-12-14 2:59:43.5",
                              TimePoint{2001, 12, 14, 2, 59, 43, 500000000}},
                    PlainCase{"2000-02-29", TimePoint{2000, 2, 29}},
                    PlainCase{"2001-02-29", std::string("2001-02-29")},
                    PlainCase{"2001-13-01", std::string("2001-13-01")},
                    PlainCase{"2001-12-14T21:59:43", std::string("2001-12-14T21:59:43")},
                    PlainCase{"2001-12-14 21:59:43Z", std::string("2001-12-14 21:59:43Z")},
                    PlainCase{"201-12-14", std::string("201-12-14")}));

TEST(PlainScalarTest, NotANumber) {
  for (const char* text : {".nan", ".NaN", ".NAN"}) {
    const Value value = ResolvePlainScalar(text);
    const auto* d = value.As<double>();
    // Stops the test when the value is not a double, since the next line dereferences the pointer.
    ASSERT_NE(d, nullptr) << text;
    EXPECT_TRUE(std::isnan(*d)) << text;
  }
  // Only the three spellings above are NaN; this capitalization stays text.
  EXPECT_EQ(ResolvePlainScalar(".Nan"), Value(std::string(".Nan")));
}

}  // namespace
}  // namespace confstore
