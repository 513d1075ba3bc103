/*
 * Checks a map from names to string values that treats ASCII letters of either case as equal, by
 * filling it and looking names up. It is filled in two ways that treat a repeated name
 * differently: the constructor takes a whole vector of entries and lets the later one win, while
 * emplace adds one entry and leaves an existing one alone. Lookups give an iterator to a name and
 * value pair, or end() for an absent name. The large tests recompute the expected names and values
 * from their number.
 */
#include "dns/table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Name(int i) { return "host" + std::to_string(i) + ".example.com"; }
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
  // Near misses: the first number not stored, a stored name short of its last letter, and one with
  // a trailing dot, which the table does not strip.
  for (const std::string& absent : {Name(kNames), std::string("host1.example.co"),
                                    std::string("host1.example.com."), std::string()}) {
    EXPECT_EQ(table.find(absent), table.end()) << absent;
  }
}

// Names of every length around the eight-byte steps of the hash and the compare, each found in
// any letter case, while a name that differs in one byte, or folds only outside A to Z, is not.
TEST(Table, FindsEveryLetterCaseAndFoldsOnlyAToZ) {
  std::vector<dns::Table::value_type> entries;
  std::vector<std::string> names;
  for (std::size_t size = 1; size <= 26; ++size) {
    std::string name;
    // Size 3 gives "abc". Each name is a prefix of all the longer ones, so a compare that
    // overlooked the length could return the wrong entry, which the stored size would give away.
    for (std::size_t i = 0; i < size; ++i) name.push_back(static_cast<char>('a' + i));
    names.push_back(name);
    entries.emplace_back(name, std::to_string(size));
  }
  // Bytes next to the letters and above 0x7F: '@' '[' '`' '{' and UTF-8 a-grave.
  entries.emplace_back("@[`{.test", "signs");
  // Holds a decimal escape as backslashes and digits, and must remain apart from the next entry,
  // which holds the raw bytes 195 and 160 (0xC3 0xA0).
  entries.emplace_back("\\195\\160.test", "escaped");
  entries.emplace_back("\xC3\xA0.test", "utf-8");
  const dns::Table table(std::move(entries));
  for (const std::string& name : names) {
    std::string upper = name, alternating = name, last_changed = name;
    for (std::size_t i = 0; i < name.size(); ++i) {
      upper[i] = static_cast<char>(name[i] - 'a' + 'A');
      if (i % 2 == 0) alternating[i] = upper[i];
    }
    // The 26-letter name already ends in 'z', so it gets 'y'; otherwise it would stay as stored.
    last_changed.back() = 'z' == last_changed.back() ? 'y' : 'z';
    for (const std::string& spelling : {name, upper, alternating}) {
      const auto it = table.find(spelling);
      ASSERT_NE(it, table.end()) << spelling;
      EXPECT_EQ(it->first, name);
      EXPECT_EQ(it->second, std::to_string(name.size()));
    }
    EXPECT_EQ(table.find(last_changed), table.end()) << last_changed;
  }
  EXPECT_NE(table.find("@[`{.TEST"), table.end());
  // Letter case is the 0x20 bit. The first name flips it in all four signs ('@' with '`', '[' with
  // '{'), the last in the second UTF-8 byte, 0xA0 to 0x80, so a fold applied to every byte would
  // find both.
  for (const char* absent : {"`{@[.test", "@[`{.tesT\\", "\\195\\128.test", "\xC3\x80.test"}) {
    EXPECT_EQ(table.find(absent), table.end()) << absent;
  }
  EXPECT_EQ(table.find("\xC3\xA0.TEST")->second, "utf-8");
}

// A table given as JSON text keeps its names' letters: names that fold to one are one entry,
// the later one's.
TEST(Table, NamesThatDifferOnlyInCaseBecomeOneEntryAndTheLaterWins) {
  std::vector<dns::Table::value_type> entries{{"WWW.Example.test", "10.0.0.1"},
                                              {"other.test", "10.0.0.2"},
                                              {"www.example.TEST", "10.0.0.3"},
                                              {"Www.Example.Test", "10.0.0.4"},
                                              {"*.Dev.Test", "10.0.0.5"}};
  const dns::Table table(std::move(entries));
  EXPECT_EQ(table.size(), 3u);
  std::vector<dns::Table::value_type> kept(table.begin(), table.end());
  // Order counts in this comparison: the merged entry stands where its last duplicate stood, after
  // other.test, and names come back in lower case.
  EXPECT_EQ(kept, (std::vector<dns::Table::value_type>{{"other.test", "10.0.0.2"},
                                                       {"www.example.test", "10.0.0.4"},
                                                       {"*.dev.test", "10.0.0.5"}}));
  EXPECT_EQ(table.find("www.example.test")->second, "10.0.0.4");
  EXPECT_EQ(table.find("*.dev.test")->second, "10.0.0.5");

  dns::Table added;
  EXPECT_TRUE(added.emplace("Mixed.Test", "10.0.0.6").second);
  const auto [it, inserted] = added.emplace("MIXED.test", "10.0.0.7");
  EXPECT_FALSE(inserted);
  EXPECT_EQ(it->first, "mixed.test");
  EXPECT_EQ(it->second, "10.0.0.6");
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
  // A second pass, since an entry found right after its own insertion could still be lost when a
  // later one makes the table grow.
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
