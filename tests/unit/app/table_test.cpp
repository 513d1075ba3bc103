/*
 * Exercises dns::Table as a map from names to addresses, filled at once from a vector or entry by
 * entry through emplace. Both ways take the same generated names, and each lookup is compared with
 * the generators again, so an entry stored under the wrong name shows up.
 */
#include "dns/table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Name(int i) { return "host" + std::to_string(i) + ".example.com"; }
// Spreads the index over the last two octets, which keeps addresses distinct below 65536: 4999
// gives 10.0.19.135.
std::string Address(int i) {
  return "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
}

// Enough names that probes run over occupied slots and wrap around the index.
constexpr int kNames = 5000;

TEST(Table, BuiltFromEntriesFindsEachNameAndNothingElse) {
  std::vector<dns::Table::value_type> entries;
  for (int i = 0; i < kNames; ++i) entries.emplace_back(Name(i), Address(i));
  const dns::Table table(std::move(entries));
  ASSERT_EQ(table.size(), static_cast<std::size_t>(kNames));
  for (int i = 0; i < kNames; ++i) {
    const auto it = table.find(Name(i));
    ASSERT_NE(it, table.end()) << Name(i);
    EXPECT_EQ(it->first, Name(i));
    EXPECT_EQ(it->second, Address(i));
  }
  // Near misses of stored names: the next index, other letter case, one letter short, a trailing
  // dot, and the empty name.
  for (const std::string& absent :
       {Name(kNames), std::string("HOST1.example.com"), std::string("host1.example.co"),
        std::string("host1.example.com."), std::string()}) {
    EXPECT_EQ(table.find(absent), table.end()) << absent;
  }
}

TEST(Table, EmplaceKeepsTheFirstValueAndFindsEveryEntryAfterGrowing) {
  dns::Table table;
  EXPECT_EQ(table.find("host0.example.com"), table.end());
  for (int i = 0; i < kNames; ++i) {
    const auto [it, added] = table.emplace(Name(i), Address(i));
    ASSERT_TRUE(added) << Name(i);
    EXPECT_EQ(it->second, Address(i));
  }
  const auto [it, added] = table.emplace(Name(7), "192.0.2.1");
  EXPECT_FALSE(added);
  EXPECT_EQ(it->second, Address(7));
  EXPECT_EQ(table.size(), static_cast<std::size_t>(kNames));
  for (int i = 0; i < kNames; ++i) {
    const auto found = table.find(Name(i));
    ASSERT_NE(found, table.end()) << Name(i);
    EXPECT_EQ(found->second, Address(i));
  }
}

TEST(Table, EmptyTablesFindNothing) {
  const dns::Table none;
  const dns::Table built{std::vector<dns::Table::value_type>{}};
  for (const dns::Table* table : {&none, &built}) {
    EXPECT_EQ(table->find(""), table->end());
    EXPECT_EQ(table->find("a"), table->end());
    EXPECT_EQ(table->begin(), table->end());
  }
}

}  // namespace
