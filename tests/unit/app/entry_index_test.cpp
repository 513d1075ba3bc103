#include "checkconf/entry_index.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace confstore {
void PrintTo(const Position& p, std::ostream* os) { *os << p.line << ":" << p.column; }
}  // namespace confstore

namespace checkconf {
namespace {

using confstore::Diagnostics;
using confstore::Entry;
using confstore::Position;

Entry At(std::vector<std::string> keys, std::size_t line) {
  Entry entry;
  entry.written_key = keys.back();
  entry.keys = std::move(keys);
  entry.key = {line, 1};
  entry.value = {line, 10};
  return entry;
}

// As the decoder records them: a nested table, a key written with dots that reads the same path
// as nested keys, keys that differ only in case (folded), and a key that is empty.
Diagnostics Recorded() {
  Diagnostics diag;
  diag.entries = {
      At({"records"}, 1),
      At({"records", "type_a"}, 2),
      At({"records", "type_a", "www.test"}, 3),
      At({"records", "type_a", "mail.test"}, 4),
      At({"records.type_a", "www.test"}, 5),  // two keys: beats the nested three
      At({"records", "type_a", "www.test"}, 6),
      At({"port"}, 7),
      At({"port"}, 8),  // a case twin: the later one is read
      At({""}, 9),
      At({"", "x"}, 10),
  };
  return diag;
}

struct FindCase {
  const char* path;
  std::size_t line;  // 0: no entry
};

TEST(EntryIndexTest, FindsTheEntryAReadGives) {
  const Diagnostics diag = Recorded();
  const EntryIndex index(diag);
  for (const FindCase& c : std::vector<FindCase>{{"records", 1},
                                                 {"records.type_a", 2},
                                                 {"records.type_a.www.test", 5},
                                                 {"records.type_a.mail.test", 4},
                                                 {"port", 8},
                                                 {"", 9},
                                                 {".x", 10},
                                                 {"x", 0},
                                                 {"records.type_a.www", 0}}) {
    const Entry* entry = index.Find(c.path);
    EXPECT_EQ(entry != nullptr ? entry->value : Position{}, (Position{c.line, c.line ? 10u : 0u}))
        << c.path;
  }
}

TEST(EntryIndexTest, GivesEachEntrysPathParentAndEarlierTwin) {
  const Diagnostics diag = Recorded();
  const EntryIndex index(diag);
  struct Want {
    std::string_view path, parent;
    int earlier;  // index of the entry with the same path before it, -1 for none
  };
  const std::vector<Want> want = {{"records", "", -1},
                                  {"records.type_a", "records", -1},
                                  {"records.type_a.www.test", "records.type_a", -1},
                                  {"records.type_a.mail.test", "records.type_a", -1},
                                  {"records.type_a.www.test", "records.type_a", 2},
                                  {"records.type_a.www.test", "records.type_a", 4},
                                  {"port", "", -1},
                                  {"port", "", 6},
                                  {"", "", -1},
                                  {".x", "", -1}};
  ASSERT_EQ(want.size(), diag.entries.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(index.PathOf(i), want[i].path) << i;
    EXPECT_EQ(index.ParentOf(i), want[i].parent) << i;
    const Entry* earlier = want[i].earlier < 0 ? nullptr : &diag.entries[want[i].earlier];
    EXPECT_EQ(index.EarlierOf(i), earlier) << i;
  }
}

}  // namespace
}  // namespace checkconf
