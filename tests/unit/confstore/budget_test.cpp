/*
 * Tests the limit that keeps a small configuration text from decoding into a far larger value. One
 * test pins the formula that turns a text's size and syntax into a budget; the others run the
 * decoders on texts that must exceed it, on big plain tables that must fit, and on broken syntax,
 * which is a different failure. Where the kind of failure is checked, its variable starts at the
 * other kind, so a decoder that leaves it unset fails the test.
 */
#include <gtest/gtest.h>

#include <string>

#include "confstore/decode.hpp"

namespace confstore {
namespace {

// The budget is 24 times the size for YAML and 8 times for JSON, held between 1 MiB and 512 MiB.
// For YAML, 43,690 bytes give 1,048,560, just under 1 MiB and so raised to it, while 43,691 give
// 1,048,584, which stands. The largest std::size_t must yield the cap too, although 24 times it
// does not fit the type.
TEST(DecodeBudgetTest, AMultipleOfTheSizeBetweenFloorAndCap) {
  constexpr std::size_t kMiB = 1 << 20;
  struct Case {
    Syntax syntax;
    std::size_t bytes, budget;
  };
  for (const Case& c :
       {Case{Syntax::kYaml, 0, kMiB}, Case{Syntax::kYaml, 100, kMiB},
        Case{Syntax::kYaml, kMiB, 24 * kMiB}, Case{Syntax::kJson, kMiB, 8 * kMiB},
        Case{Syntax::kYaml, 64 * kMiB, 512 * kMiB}, Case{Syntax::kJson, 64 * kMiB, 512 * kMiB},
        Case{Syntax::kYaml, ~std::size_t{0}, 512 * kMiB},
        // Both sides of the floor and of the cap.
        Case{Syntax::kYaml, 43'690, kMiB}, Case{Syntax::kYaml, 43'691, 43'691 * 24},
        Case{Syntax::kJson, 131'072, kMiB}, Case{Syntax::kJson, 131'073, 131'073 * 8},
        Case{Syntax::kYaml, 22'369'621, 22'369'621 * std::size_t{24}},
        Case{Syntax::kYaml, 22'369'622, 512 * kMiB}, Case{Syntax::kJson, 64 * kMiB, 512 * kMiB},
        Case{Syntax::kJson, 64 * kMiB + 1, 512 * kMiB},
        Case{Syntax::kJson, 64 * kMiB - 1, (64 * kMiB - 1) * 8}}) {
    EXPECT_EQ(DecodeBudget(c.bytes, c.syntax), c.budget) << c.bytes;
  }
}

// The tail can supply a last item without a comma: "x: [", three times "1," and "1]" make "x:
// [1,1,1,1]".
std::string Repeat(const std::string& head, const std::string& item, int count,
                   const std::string& tail) {
  std::string text = head;
  for (int i = 0; i < count; ++i) text += item;
  return text + tail;
}

struct BudgetCase {
  const char* name;
  std::string text;
  bool json;
};
void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

class OverBudgetTest : public testing::TestWithParam<BudgetCase> {};

// Shapes that decode to many times their size are refused, as over budget.
TEST_P(OverBudgetTest, RefusedAsOverBudget) {
  std::string error;
  DecodeFailure failure = DecodeFailure::kMalformed;
  const auto& c = GetParam();
  const auto value =
      c.json ? DecodeJson(c.text, &error, &failure) : DecodeYaml(c.text, &error, nullptr, &failure);
  EXPECT_FALSE(value.has_value());
  EXPECT_EQ(failure, DecodeFailure::kOverBudget) << error;
  EXPECT_FALSE(error.empty());
}

// Each two-byte item earns 48 of budget in YAML and 16 in JSON, and each seven-byte map 168, too
// little for what it decodes to.
INSTANTIATE_TEST_SUITE_P(
    Shapes, OverBudgetTest,
    testing::Values(BudgetCase{"FlowList", Repeat("x: [", "1,", 1'000'000, "1]\n"), false},
                    BudgetCase{"BlockList", Repeat("x:\n", "-\n", 500'000, ""), false},
                    BudgetCase{"SmallMaps", Repeat("x: [", "{a: 1},", 200'000, "{}]\n"), false},
                    BudgetCase{"JsonList", Repeat("{\"x\": [", "1,", 1'000'000, "1]}"), true}),
    [](const auto& info) { return info.param.name; });

// Tables of the shortest lines users write, at sizes where the decoder's arrays have just grown.
TEST(DecodeBudgetTest, TablesFitTheirBudget) {
  struct Case {
    const char* key;
    const char* before_number;  // each line: this, the line's number, then the rest
    const char* rest;
  };
  // The shortest line, "  z0.: ns.", is 11 bytes with its newline and so adds 264 to the budget.
  const Case shapes[] = {
      {"type_a", "    host", ".example.test: 10.0.0.1\n"},
      {"type_a", "  h", ": 1.1.1.1\n"},
      {"type_ns", "  z", ".: ns.\n"},
  };
  for (const Case& shape : shapes) {
    for (int names : {5'000, 50'000, 200'000, 350'000}) {
      std::string yaml = std::string("records:\n ") + shape.key + ":\n";  // one-space indents
      for (int i = 0; i < names; ++i) yaml += shape.before_number + std::to_string(i) + shape.rest;
      std::string error;
      DecodeFailure failure = DecodeFailure::kMalformed;
      const auto value = DecodeYaml(yaml, &error, nullptr, &failure);
      ASSERT_TRUE(value.has_value()) << shape.rest << " " << names << ": " << error;
      const auto* records = value->As<Value::Map>();
      ASSERT_NE(records, nullptr);
      // Steps down through records and its one type to the innermost map, whose size shows that no
      // line was dropped or merged.
      EXPECT_EQ((*records->front().second.As<Value::Map>())[0].second.As<Value::Map>()->size(),
                names);
    }
  }
}

TEST(DecodeBudgetTest, SyntaxErrorIsMalformed) {
  DecodeFailure failure = DecodeFailure::kOverBudget;
  // The list is never closed. The error text may be null; the kind of failure is still set.
  EXPECT_FALSE(DecodeYaml("a: [1,\n", nullptr, nullptr, &failure).has_value());
  EXPECT_EQ(failure, DecodeFailure::kMalformed);
  failure = DecodeFailure::kOverBudget;
  EXPECT_FALSE(DecodeJson("{", nullptr, &failure).has_value());
  EXPECT_EQ(failure, DecodeFailure::kMalformed);
}

}  // namespace
}  // namespace confstore
