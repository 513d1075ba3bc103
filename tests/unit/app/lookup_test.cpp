// How a question name finds its entry: exact before wildcard, in any letter case.
#include "dns/lookup.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FindTypeA, ExactBeforeWildcardInAnyLetterCase) {
  dns::AddressTable table;
  table.emplace("www.example.test", "10.0.0.1");
  table.emplace("*.example.test", "10.0.0.2");
  table.emplace("*.Dev.Test", "10.0.0.3");
  table.emplace("two.test", "10.0.0.4");
  struct Case {
    std::string name;
    const char* value;  // nullptr: no entry, the upstream is asked
    bool wildcard;
  } cases[] = {
      {"www.example.test", "10.0.0.1", false},
      {"WWW.eXAmple.TeSt", "10.0.0.1", false},
      {"api.EXAMPLE.test", "10.0.0.2", true},
      {"a.b.c.Example.Test", "10.0.0.2", true},
      {"x.dev.test", "10.0.0.3", true},
      {"*.DEV.TEST", "10.0.0.3", false},  // the wildcard key asked as a name is its exact entry
      {"TWO.test", "10.0.0.4", false},
      {"example.test", nullptr, false},  // two labels never use the wildcard
      {"x.two.test.more", nullptr, false},
      // Longer than any query name, as the checker may be asked: the wildcard still applies.
      {std::string(2000, 'a') + ".dev.test", "10.0.0.3", true},
  };
  for (const Case& c : cases) {
    const auto entry = dns::FindTypeA(table, c.name);
    if (c.value == nullptr) {
      EXPECT_FALSE(entry) << c.name;
      continue;
    }
    ASSERT_TRUE(entry) << c.name;
    EXPECT_EQ(entry->value->text, c.value) << c.name;
    EXPECT_EQ(entry->wildcard, c.wildcard) << c.name;
  }
}

TEST(NameServerFor, TableEntryInAnyLetterCaseElseTheDefault) {
  dns::Table table;
  table.emplace("Zone.Test", "ns.zone.test.");
  EXPECT_EQ(dns::NameServerFor(table, "zone.test"), "ns.zone.test.");
  EXPECT_EQ(dns::NameServerFor(table, "ZONE.TEST"), "ns.zone.test.");
  EXPECT_EQ(dns::NameServerFor(table, "a.zone.test"), dns::kDefaultNameServer);
}

}  // namespace
