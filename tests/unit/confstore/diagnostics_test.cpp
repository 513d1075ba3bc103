/*
 * Checks what a decode or a store read reports besides the values: the wording and place of a
 * failure, the entries with their positions, and the file taken. The decoder tests hand YAML text
 * straight to DecodeYaml with a Diagnostics to fill; the store tests write files into a directory
 * of their own and read them by search or by path. Lines and columns count from 1, and a default
 * Position means there is no place to give.
 */
#include "confstore/diagnostics.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "confstore/decode.hpp"
#include "confstore/store.hpp"

namespace confstore {

// Stands outside the unnamed namespace because argument-dependent lookup for Position searches
// confstore itself and would not find it in there.
void PrintTo(const Position& p, std::ostream* os) { *os << p.line << ":" << p.column; }

namespace {

struct FailureCase {
  const char* name;
  std::string yaml;
  std::string problem;
  // For a repeated key this is the later of the two.
  Position at;
  // The first place of a repeated key; left at its default for the other failures.
  Position earlier;
  // What the parser was doing when the syntax broke; empty in the cases where the text parses but
  // its structure is refused.
  std::string context;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class DecodeFailurePlaceTest : public testing::TestWithParam<FailureCase> {};

TEST_P(DecodeFailurePlaceTest, ReportsTheProblemAndWhereItIs) {
  const FailureCase& c = GetParam();
  Diagnostics diag;
  std::string error;
  ASSERT_FALSE(DecodeYaml(c.yaml, &error, &diag).has_value());
  EXPECT_EQ(diag.problem, c.problem);
  EXPECT_EQ(diag.at, c.at);
  EXPECT_EQ(diag.earlier, c.earlier);
  EXPECT_EQ(diag.context, c.context);
  // The failure text without a diagnostics sink is the same decode's.
  std::string plain_error;
  EXPECT_FALSE(DecodeYaml(c.yaml, &plain_error).has_value());
  EXPECT_EQ(plain_error, error);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, DecodeFailurePlaceTest,
    testing::Values(
        FailureCase{"syntax",
                    "a: 1\nb: [1,\n",
                    "did not find expected node content",
                    {3, 1},
                    {},
                    "while parsing a flow node"},
        FailureCase{"duplicate_top",
                    "port: 1\nnetwork: udp\nport: 2\n",
                    "a mapping has the same key twice",
                    {3, 1},
                    {1, 1},
                    ""},
        FailureCase{"duplicate_nested",
                    "r:\n  a:\n    x: 1\n    y: 2\n    x: 3\n",
                    "a mapping has the same key twice",
                    {5, 5},
                    {3, 5},
                    ""},
        FailureCase{
            "top_level_list", "\n- a\n- b\n", "the top level is not a mapping", {2, 1}, {}, ""},
        FailureCase{"unquoted_wildcard",
                    "t:\n  *.a.test: 1\n",
                    "did not find expected alphabetic or numeric character",
                    {2, 4},
                    {},
                    "while scanning an alias"},
        FailureCase{"unknown_anchor",
                    "a: 1\nb: *nowhere\n",
                    "unknown anchor 'nowhere' referenced",
                    {2, 4},
                    {},
                    ""},
        FailureCase{"key_is_a_mapping",
                    "? {a: 1}\n: 2\n",
                    "a mapping or list used as a key",
                    {1, 3},
                    {},
                    ""},
        FailureCase{"bad_merge",
                    "a: 1\n<<: 5\n",
                    "a merge key needs a mapping or a list of mappings",
                    {2, 5},
                    {},
                    ""},
        FailureCase{"nesting",
                    "a: " + std::string(300, '[') + std::string(300, ']') + "\n",
                    "nesting too deep",
                    {1, 259},
                    {},
                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A dropped entry (null top-level key) still has to decode: its failure fails the file.
TEST(DecodeFailurePlaceTest, NullKeyValueStillDecodes) {
  Diagnostics diag;
  EXPECT_FALSE(DecodeYaml("~: {a: 1, a: 2}\nport: 53\n", nullptr, &diag).has_value());
  // Column 11 is the second "a" inside the braces, the repeated key.
  EXPECT_EQ(diag.at, (Position{1, 11}));
}

// Joins with slashes because keys may hold dots themselves, as "*.x.test" does.
std::string Path(const Entry& e) {
  std::string path;
  for (const std::string& key : e.keys) path += (path.empty() ? "" : "/") + key;
  return path;
}

TEST(DecodeEntriesTest, RecordsEveryEntryWithItsPlaces) {
  Diagnostics diag;
  const std::string yaml =
      "Port: 53\n"
      "records:\n"
      "  type_a:\n"
      "    \"*.x.test\": '10.0.0.1'\n"
      "    1.10: [a]\n"
      "base: &b {ip: 1.1.1.1}\n"
      "alternate_resolver: *b\n";
  ASSERT_TRUE(DecodeYaml(yaml, nullptr, &diag).has_value());
  struct Expected {
    std::string path;
    Position key, value;
    bool scalar, plain;
    std::string text;
  };
  // Entries come in document order, each parent before its children. The value of a block mapping
  // starts at its first key, which puts the value of "records" at 3:3.
  const std::vector<Expected> expected = {
      {"Port", {1, 1}, {1, 7}, true, true, "53"},
      {"records", {2, 1}, {3, 3}, false, false, ""},
      {"records/type_a", {3, 3}, {4, 5}, false, false, ""},
      {"records/type_a/*.x.test", {4, 5}, {4, 17}, true, false, "10.0.0.1"},
      // A nested mapping with a key that reads as a number keys it by the read value's text.
      {"records/type_a/1.1", {5, 5}, {5, 11}, false, false, ""},
      {"base", {6, 1}, {6, 7}, false, false, ""},  // an anchored node starts at its anchor
      {"base/ip", {6, 11}, {6, 15}, true, true, "1.1.1.1"},
      {"alternate_resolver", {7, 1}, {6, 7}, false, false, ""},
      // The alias repeats the anchored mapping's entries under its own key.
      {"alternate_resolver/ip", {6, 11}, {6, 15}, true, true, "1.1.1.1"},
  };
  // Has to stop the test on a mismatch, since the loop indexes diag.entries by the expected count.
  ASSERT_EQ(diag.entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Entry& e = diag.entries[i];
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(Path(e), expected[i].path);
    EXPECT_EQ(e.key, expected[i].key);
    EXPECT_EQ(e.value, expected[i].value);
    EXPECT_EQ(e.scalar, expected[i].scalar);
    EXPECT_EQ(e.plain, expected[i].plain);
    EXPECT_EQ(e.text, expected[i].text);
  }
}

class StoreDiagnosticsTest : public testing::Test {
 protected:
  void SetUp() override {
    // The test's name in the path keeps tests of this fixture apart when they run at the same
    // time.
    dir_ = std::filesystem::temp_directory_path() /
           ("diag_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(const std::string& name, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the text is on file before a
    // read starts.
    std::ofstream(dir_ / name) << text;
  }
  Store MakeStore() {
    Store store;
    store.AddSearchDir(dir_.string() + "/");
    store.SetBaseName("dns");
    store.SetType("yml");
    return store;
  }
  std::filesystem::path dir_;
};

TEST_F(StoreDiagnosticsTest, ReadFoldsEntryKeysAndNamesTheFileTaken) {
  Write("dns.yml", "Records:\n  TYPE_A:\n    Web.Test: 10.0.0.1\n");
  Store store = MakeStore();
  Diagnostics diag;
  // Read returns the failure, if any, so an empty result means success.
  ASSERT_FALSE(store.Read(&diag).has_value());
  EXPECT_EQ(diag.file, (dir_ / "dns.yml").string());
  ASSERT_EQ(diag.entries.size(), 3u);
  // Keys are folded to lower case for lookup, while written_key keeps the file's spelling. Index 2
  // is the innermost entry, after "records" and "type_a".
  EXPECT_EQ(diag.entries[2].keys, (std::vector<std::string>{"records", "type_a", "web.test"}));
  EXPECT_EQ(diag.entries[2].written_key, "Web.Test");
  // The values are what a read without diagnostics gives.
  EXPECT_EQ(store.GetStringMap("records.type_a").at("web.test"), "10.0.0.1");
}

// The order is that of the extensions tried, with the bare name last, and not the order of
// writing. dns.json holds YAML text and still reads as 2, so the extension does not choose the
// decoder.
TEST_F(StoreDiagnosticsTest, CandidatesListsEveryFileReadCouldTakeInOrder) {
  Write("dns.yml", "port: 1\n");
  Write("dns.json", "port: 2\n");
  Write("dns", "port: 3\n");
  std::filesystem::create_directory(dir_ / "dns.yaml");  // a directory is passed over
  Store store = MakeStore();
  EXPECT_EQ(store.Candidates(),
            (std::vector<std::string>{(dir_ / "dns.json").string(), (dir_ / "dns.yml").string(),
                                      (dir_ / "dns").string()}));
  ASSERT_FALSE(store.Read().has_value());
  EXPECT_EQ(store.GetInt("port"), 2);  // Read takes the first candidate
}

// The path given wins over the dns.yml that a search would find, and the .conf ending does not
// matter.
TEST_F(StoreDiagnosticsTest, ReadFileDecodesThatFileAsYaml) {
  Write("dns.yml", "port: 1\n");
  Write("other.conf", "port: 2\n");
  Store store = MakeStore();
  Diagnostics diag;
  ASSERT_FALSE(store.ReadFile((dir_ / "other.conf").string(), &diag).has_value());
  EXPECT_EQ(store.GetInt("port"), 2);
  // A failed read leaves nothing of the earlier content.
  Write("bad.conf", "port: [\n");
  EXPECT_TRUE(store.ReadFile((dir_ / "bad.conf").string()).has_value());
  // A missing key reads as 0, so 0 instead of 2 shows that the earlier content is gone.
  EXPECT_EQ(store.GetInt("port"), 0);
}

}  // namespace
}  // namespace confstore
