#include <gtest/gtest.h>

#include <string>

#include "confstore/decode.hpp"

namespace confstore {
namespace {

TEST(DecodeBudgetTest, EightTimesTheSizeBetweenFloorAndCap) {
  constexpr std::size_t kMiB = 1 << 20;
  struct Case {
    std::size_t bytes, budget;
  };
  for (const Case& c : {Case{0, kMiB}, Case{100, kMiB}, Case{kMiB, 8 * kMiB},
                        Case{64 * kMiB, 512 * kMiB}, Case{~std::size_t{0}, 512 * kMiB}}) {
    EXPECT_EQ(DecodeBudget(c.bytes), c.budget) << c.bytes;
  }
}

std::string Table(int names) {
  std::string yaml = "records:\n  type_a:\n";
  for (int i = 0; i < names; ++i) {
    yaml +=
        "    host" + std::to_string(i) + ".example.test: 10.0." + std::to_string(i % 256) + ".1\n";
  }
  return yaml;
}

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

INSTANTIATE_TEST_SUITE_P(
    Shapes, OverBudgetTest,
    testing::Values(BudgetCase{"FlowList", Repeat("x: [", "1,", 1'000'000, "1]\n"), false},
                    BudgetCase{"BlockList", Repeat("x:\n", "- 1\n", 500'000, ""), false},
                    BudgetCase{"SmallMaps", Repeat("x: [", "{a: 1},", 200'000, "{}]\n"), false},
                    BudgetCase{"JsonList", Repeat("{\"x\": [", "1,", 1'000'000, "1]}"), true}),
    [](const auto& info) { return info.param.name; });

TEST(DecodeBudgetTest, BigTableFitsItsBudget) {
  std::string error;
  DecodeFailure failure = DecodeFailure::kOverBudget;
  const auto value = DecodeYaml(Table(50'000), &error, nullptr, &failure);
  ASSERT_TRUE(value.has_value()) << error;
  const auto* records = value->As<Value::Map>();
  ASSERT_NE(records, nullptr);
  EXPECT_EQ((*records->front().second.As<Value::Map>())[0].second.As<Value::Map>()->size(), 50'000);
}

TEST(DecodeBudgetTest, SyntaxErrorIsMalformed) {
  DecodeFailure failure = DecodeFailure::kOverBudget;
  EXPECT_FALSE(DecodeYaml("a: [1,\n", nullptr, nullptr, &failure).has_value());
  EXPECT_EQ(failure, DecodeFailure::kMalformed);
  failure = DecodeFailure::kOverBudget;
  EXPECT_FALSE(DecodeJson("{", nullptr, &failure).has_value());
  EXPECT_EQ(failure, DecodeFailure::kMalformed);
}

}  // namespace
}  // namespace confstore
