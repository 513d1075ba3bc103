/*
 * Exercises Store from a path on disk to typed lookups, using real files in a temporary directory.
 * Most tests write a file, split its path into directory, base name and type, configure a Store
 * with these, call Read, and then query keys. Read returns nullopt on success and an engaged
 * optional on failure, while the getters report an absent key as zero or empty. Tests of failure
 * therefore check both the outcome and the getters. Parameterized tables cover candidate choice,
 * rejected files, and conversion to integers, text and tables.
 */
#include "confstore/store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace confstore {
namespace {

namespace fs = std::filesystem;
using Table = std::map<std::string, std::string>;

// A fresh directory under /tmp for each test.
class StoreTest : public testing::Test {
 protected:
  void SetUp() override {
    // An array rather than a pointer to a literal, because mkdtemp writes the generated suffix
    // over the X characters.
    char name[] = "/tmp/confstore-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& file, const std::string& content) {
    // The temporary stream closes at the end of the statement, so the content is on file before a
    // later Read. Opening truncates, which lets a test call this again to replace a file. Binary
    // mode and std::string keep zero bytes, which the UTF-16 test needs.
    std::ofstream(dir_ / file, std::ios::binary) << content;
  }

  // Configures and reads a store from `path` the way the daemon does for its "./dns.yml".
  static Store Load(const std::string& path, std::optional<std::string>* outcome = nullptr) {
    // Empty parts are passed on as they are; the setters ignore them, so a path without a name
    // keeps the default base name.
    const PathParts parts = SplitConfigPath(path);
    Store store;
    store.AddSearchDir(parts.dir);
    store.SetBaseName(parts.name);
    store.SetType(parts.ext);
    auto result = store.Read();
    // Callers that pass no outcome judge the read by the getters alone.
    if (outcome != nullptr) *outcome = std::move(result);
    return store;
  }
  Store LoadDnsYml(std::optional<std::string>* outcome = nullptr) {
    return Load(dir_.string() + "/dns.yml", outcome);
  }

  fs::path dir_;
};

// Changes the working directory for the life of the object.
class ScopedChdir {
 public:
  // The member initializer runs before the body, so the old directory is recorded before the
  // change.
  explicit ScopedChdir(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedChdir() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

// Zero and empty are also what a present but unconvertible key yields, so callers pair this with a
// check of the read outcome.
void ExpectAllAbsent(const Store& store) {
  EXPECT_EQ(store.GetInt("port"), 0);
  EXPECT_EQ(store.GetString("network"), "");
  EXPECT_EQ(store.GetStringMap("records.type_a"), Table{});
  EXPECT_EQ(store.GetString("alternate_resolver.ip"), "");
  EXPECT_EQ(store.GetInt("alternate_resolver.port"), 0);
}

TEST(SplitConfigPathTest, SplitsDirNameAndExtension) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
  };
  // The directory keeps its trailing slash and ends at the last one; the extension starts after
  // the last dot of the name. So "/a.b/c.d.yml" gives "/a.b/", "c.d" and "yml". A trailing dot
  // gives the same parts as no dot.
  const Case cases[] = {{"./dns.yml", "./", "dns", "yml"}, {"dns.yml", "", "dns", "yml"},
                        {"./.yml", "./", "", "yml"},       {"./dns", "./", "dns", ""},
                        {"./dns.", "./", "dns", ""},       {"/a.b/c.d.yml", "/a.b/", "c.d", "yml"},
                        {"/etc/", "/etc/", "", ""},        {"", "", "", ""}};
  for (const Case& c : cases) {
    const PathParts parts = SplitConfigPath(c.path);
    EXPECT_EQ(parts.dir, c.dir) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
    EXPECT_EQ(parts.ext, c.ext) << c.path;
  }
}

TEST_F(StoreTest, ReadsTheFiveKeysOfATypicalFile) {
  // The wildcard name is quoted because a plain "*" at the start would be read as an alias.
  Write("dns.yml",
        "port: 53\nnetwork: udp\nrecords:\n  type_a:\n    www.example.com: 1.2.3.4\n"
        "    \"*.example.org\": 5.6.7.8\nalternate_resolver:\n  ip: 8.8.8.8\n  port: 53\n");
  std::optional<std::string> outcome;
  const Store store = LoadDnsYml(&outcome);
  EXPECT_EQ(outcome, std::nullopt);
  EXPECT_EQ(store.GetInt("port"), 53);
  EXPECT_EQ(store.GetString("network"), "udp");
  EXPECT_EQ(store.GetStringMap("records.type_a"),
            (Table{{"www.example.com", "1.2.3.4"}, {"*.example.org", "5.6.7.8"}}));
  EXPECT_EQ(store.GetString("alternate_resolver.ip"), "8.8.8.8");
  EXPECT_EQ(store.GetInt("alternate_resolver.port"), 53);
  // Lookup ignores the case of the key.
  EXPECT_EQ(store.GetString("Alternate_Resolver.IP"), "8.8.8.8");
}

struct CandidateCase {
  // Becomes the suffix of the generated test name, so it must be unique in the table and hold only
  // letters and digits.
  const char* name;
  std::vector<std::pair<const char*, const char*>> files;  // name, content ("/" makes a dir)
  const char* path;                                        // relative to the test directory
  // 0 means that no port could be read.
  int64_t port;
};
void PrintTo(const CandidateCase& c, std::ostream* os) { *os << c.name; }

// The parameter comes from WithParamInterface rather than TestWithParam, because StoreTest already
// derives from testing::Test and a second such base would be ambiguous.
class CandidateTest : public StoreTest, public testing::WithParamInterface<CandidateCase> {};

TEST_P(CandidateTest, TakesTheFirstUsableCandidate) {
  for (const auto& [file, content] : GetParam().files) {
    if (std::string(content) == "/") {
      fs::create_directory(dir_ / file);
    } else {
      Write(file, content);
    }
  }
  EXPECT_EQ(Load(dir_.string() + "/" + GetParam().path).GetInt("port"), GetParam().port);
}

// With a type given, extensions are tried in a fixed order that puts json, toml and yaml before
// yml, and ini after it; the bare name also serves. The given type decides the decoding, so
// "dns.json" holding "port: 1" is read as YAML and wins over "dns.yml". Without a type, the chosen
// file's own extension decides and the bare name is no candidate. There a "dns.toml" is chosen
// first and fails as unsupported, giving 0 although "dns.yml" is readable.
INSTANTIATE_TEST_SUITE_P(
    Files, CandidateTest,
    testing::Values(
        CandidateCase{
            "JsonFirstReadAsYaml", {{"dns.json", "port: 1"}, {"dns.yml", "port: 2"}}, "dns.yml", 1},
        CandidateCase{
            "TomlPreferred", {{"dns.toml", "port: 3"}, {"dns.yml", "port: 2"}}, "dns.yml", 3},
        CandidateCase{
            "YamlPreferred", {{"dns.yaml", "port: 4"}, {"dns.yml", "port: 2"}}, "dns.yml", 4},
        CandidateCase{
            "IniAfterYml", {{"dns.ini", "port: 6"}, {"dns.yml", "port: 2"}}, "dns.yml", 2},
        CandidateCase{"BareNameAsYaml", {{"dns", "port: 5"}}, "dns.yml", 5},
        CandidateCase{"DirectoryPassedOver", {{"dns.yml", "/"}, {"dns", "port: 5"}}, "dns.yml", 5},
        CandidateCase{"UpperCaseExtensionIsNoCandidate", {{"dns.YML", "port: 7"}}, "dns.yml", 0},
        CandidateCase{"NoCandidate", {{"other.yml", "port: 7"}}, "dns.yml", 0},
        CandidateCase{"UpperCaseTypeUnsupported", {{"dns.yml", "port: 2"}}, "dns.YML", 0},
        CandidateCase{"FileNamedYmlAloneUsesConfig",
                      {{"dns.yml", "port: 2"}, {"config.yml", "port: 8"}},
                      ".yml",
                      8},
        CandidateCase{"NoExtensionDecodesByOwnExtension", {{"dns.yml", "port: 2"}}, "dns", 2},
        CandidateCase{"NoExtensionJsonDecodedAsJson",
                      {{"dns.json", "{\"Port\": 9}"}, {"dns.yml", "port: 2"}},
                      "dns",
                      9},
        CandidateCase{"NoExtensionNeverTheBareName", {{"dns", "port: 5"}}, "dns", 0},
        CandidateCase{"NoExtensionTomlUnsupported",
                      {{"dns.toml", "port = 3"}, {"dns.yml", "port: 2"}},
                      "dns",
                      0},
        CandidateCase{"JsonTypeDecodesJson", {{"dns.json", "{\"port\": 10}"}}, "dns.json", 10},
        CandidateCase{"JsonTypeRejectsYaml", {{"dns.json", "port: 10"}}, "dns.json", 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(StoreTest, UnreadableFirstCandidateEndsTheSearch) {
  // /proc/self/mem stats as a regular file and opens, but reading at offset 0 fails (EIO) even
  // for root, unlike a file of mode 000.
  fs::create_symlink("/proc/self/mem", dir_ / "dns.json");
  // A good later candidate: had the search gone on after the failed read, port would be 53 and the
  // check below would fail.
  Write("dns.yml", "port: 53\n");
  std::optional<std::string> outcome;
  ExpectAllAbsent(LoadDnsYml(&outcome));
  EXPECT_NE(outcome, std::nullopt);
}

TEST_F(StoreTest, DanglingLinkIsPassedOver) {
  // The link's target does not exist, so this counts as no file at all, unlike a file that exists
  // but fails to read, and the search goes on.
  fs::create_symlink(dir_ / "missing", dir_ / "dns.json");
  Write("dns.yml", "port: 53\n");
  EXPECT_EQ(LoadDnsYml().GetInt("port"), 53);
}

// Splitting "dns.yml" gives an empty directory, which AddSearchDir ignores, so nothing is searched
// even though the file lies in the working directory. With "./dns.yml" the directory is "./" and
// the same file is found.
TEST_F(StoreTest, PathWithoutSlashFindsNothing) {
  Write("dns.yml", "port: 53\n");
  const ScopedChdir in_dir(dir_);
  std::optional<std::string> outcome;
  ExpectAllAbsent(Load("dns.yml", &outcome));
  EXPECT_NE(outcome, std::nullopt);
  EXPECT_EQ(Load("./dns.yml").GetInt("port"), 53);
}

TEST_F(StoreTest, SearchDirFromEnvironment) {
  fs::create_directory(dir_ / "conf");
  Write("conf/dns.yml", "port: 53\n");
  const char* old_home = std::getenv("HOME");
  // A copy, since the setenv call below may invalidate the pointer from getenv.
  const std::string saved_home = old_home ? old_home : "";
  setenv("HOME", dir_.c_str(), 1);
  setenv("CONFSTORE_TEST_SUB", "conf", 1);
  // All three spellings lead to the "conf" directory made above. The second passes through "x",
  // which does not exist; it works because ".." is resolved on the text of the path, not on disk.
  for (const char* dir : {"$HOME/conf", "$HOME/x/../conf/", "${HOME}//./${CONFSTORE_TEST_SUB}"}) {
    Store store;
    store.AddSearchDir(dir);
    store.SetBaseName("dns");
    store.SetType("yml");
    EXPECT_EQ(store.Read(), std::nullopt) << dir;
    EXPECT_EQ(store.GetInt("port"), 53) << dir;
  }
  setenv("HOME", saved_home.c_str(), 1);
  unsetenv("CONFSTORE_TEST_SUB");
}

TEST_F(StoreTest, LaterSearchDirIsTriedWhenEarlierHasNoCandidate) {
  // Directory "a" stays empty, so the search has to move on to "b".
  fs::create_directory(dir_ / "a");
  fs::create_directory(dir_ / "b");
  Write("b/dns.yml", "port: 2\n");
  Store store;
  store.AddSearchDir((dir_ / "a").string());
  store.AddSearchDir((dir_ / "b").string());
  store.AddSearchDir("");  // ignored
  store.SetBaseName("dns");
  // Ignoring the empty string keeps "dns"; if it replaced the name, "b/dns.yml" would no longer be
  // a candidate.
  store.SetBaseName("");  // ignored
  store.SetType("yml");
  store.SetType("");  // ignored
  EXPECT_EQ(store.Read(), std::nullopt);
  EXPECT_EQ(store.GetInt("port"), 2);
}

struct FileCase {
  const char* name;
  // Appended to a valid beginning, so a row holds only the part that spoils the file.
  std::string yaml;
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class UnreadableFileTest : public StoreTest, public testing::WithParamInterface<FileCase> {};

TEST_P(UnreadableFileTest, EveryKeyAbsent) {
  Write("dns.yml",
        "port: 53\nnetwork: udp\nalternate_resolver: {ip: 1.1.1.1, port: 53}\n" + GetParam().yaml);
  std::optional<std::string> outcome;
  ExpectAllAbsent(LoadDnsYml(&outcome));
  EXPECT_NE(outcome, std::nullopt);
}

// "DuplicateTopLevel" clashes with the port already in the fixed beginning. The unquoted wildcard
// fails because "*" introduces an alias.
INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableFileTest,
    testing::Values(
        FileCase{"UnquotedWildcard", "records:\n  type_a:\n    *.example.com: 1.1.1.1\n"},
        FileCase{"DuplicateName",
                 "records:\n  type_a:\n    a.example: 1.1.1.1\n    a.example: 2.2.2.2\n"},
        FileCase{"DuplicateTopLevel", "port: 54\n"}, FileCase{"Syntax", "records: [\n"},
        FileCase{"UnknownAlias", "records: *r\n"}),
    [](const auto& info) { return info.param.name; });

TEST_F(StoreTest, NotAMappingLeavesAllAbsent) {
  // Valid YAML, but the top level is a list, which offers no keys to look up.
  Write("dns.yml", "- port: 53\n");
  std::optional<std::string> outcome;
  ExpectAllAbsent(LoadDnsYml(&outcome));
  EXPECT_NE(outcome, std::nullopt);
}

TEST_F(StoreTest, EmptyAndCommentOnlyFilesSucceed) {
  // A file without content is a successful read of zero keys, so the outcome is nullopt, unlike
  // that of a list or a broken file.
  for (const char* content : {"", "# nothing here\n\n   # at all\n"}) {
    Write("dns.yml", content);
    std::optional<std::string> outcome;
    ExpectAllAbsent(LoadDnsYml(&outcome));
    EXPECT_EQ(outcome, std::nullopt) << content;
  }
}

TEST_F(StoreTest, FailedRereadEmptiesTheContent) {
  Write("dns.yml", "port: 53\n");
  // Not const, because the same object is read a second time below.
  Store store = LoadDnsYml();
  ASSERT_EQ(store.GetInt("port"), 53);
  Write("dns.yml", "port: [\n");
  // The failed read must also drop the 53 from the first one; otherwise callers would go on using
  // values the file no longer holds.
  EXPECT_NE(store.Read(), std::nullopt);
  EXPECT_EQ(store.GetInt("port"), 0);
}

TEST_F(StoreTest, ByteOrderMarks) {
  // If the mark were not removed it would become part of the first key, and the lookup of "port"
  // would find nothing.
  Write("dns.yml", "\xEF\xBB\xBFPort: 53\n");
  EXPECT_EQ(LoadDnsYml().GetInt("port"), 53);
  std::string utf16 = "\xFF\xFE";
  // Widens ASCII to little-endian UTF-16 by adding a zero byte, so "n" becomes 6E 00. The braces
  // build a two-character string.
  for (char c : std::string("network: udp\n")) utf16 += std::string{c, '\0'};
  Write("dns.yml", utf16);
  EXPECT_EQ(LoadDnsYml().GetString("network"), "udp");
}

TEST_F(StoreTest, OnlyTheFirstDocument) {
  // The second document would change port and add network; neither may show.
  Write("dns.yml", "port: 53\n---\nport: 54\nnetwork: tcp\n");
  const Store store = LoadDnsYml();
  EXPECT_EQ(store.GetInt("port"), 53);
  EXPECT_EQ(store.GetString("network"), "");
}

TEST_F(StoreTest, AnchorsAliasesAndMergeKeys) {
  // The explicit port 53 wins over the merged 5353, while ip has no explicit value and comes from
  // the anchor. An alias to a mapping can be read as a table just like the original.
  Write("dns.yml",
        "defaults: &d {ip: 9.9.9.9, port: 5353}\nalternate_resolver:\n  <<: *d\n  port: 53\n"
        "records:\n  type_a: &t\n    a.example: 1.1.1.1\n  copy: *t\n");
  const Store store = LoadDnsYml();
  EXPECT_EQ(store.GetString("alternate_resolver.ip"), "9.9.9.9");
  EXPECT_EQ(store.GetInt("alternate_resolver.port"), 53);
  EXPECT_EQ(store.GetStringMap("records.copy"), (Table{{"a.example", "1.1.1.1"}}));
}

struct IntKeyCase {
  const char* yaml;
  const char* key;
  int64_t expected;
};
void PrintTo(const IntKeyCase& c, std::ostream* os) {
  *os << testing::PrintToString(std::string(c.yaml));
}

class IntKeyTest : public StoreTest, public testing::WithParamInterface<IntKeyCase> {};

TEST_P(IntKeyTest, Reads) {
  Write("dns.yml", GetParam().yaml);
  EXPECT_EQ(LoadDnsYml().GetInt(GetParam().key), GetParam().expected) << GetParam().yaml;
}

// Quoted scalars are decoded as text and converted only on lookup, with slightly different rules:
// '053' is still octal 43, but "08" gives 0, whereas plain 08 was already the double 8.0 and gives
// 8. Fractions are cut off, so 53.9 is 53. 18446744073709551615 is the uint64_t maximum and wraps
// to -1. A date, list, null or ordinary word gives 0.
INSTANTIATE_TEST_SUITE_P(
    Ports, IntKeyTest,
    testing::Values(
        IntKeyCase{"port: 053\n", "port", 43}, IntKeyCase{"port: '053'\n", "port", 43},
        IntKeyCase{"port: 08\n", "port", 8}, IntKeyCase{"port: \"08\"\n", "port", 0},
        IntKeyCase{"port: 53.9\n", "port", 53}, IntKeyCase{"port: '53.0'\n", "port", 53},
        IntKeyCase{"port: true\n", "port", 1}, IntKeyCase{"port: udp\n", "port", 0},
        IntKeyCase{"network: udp\n", "port", 0}, IntKeyCase{"port: ~\n", "port", 0},
        IntKeyCase{"port: 0x35\n", "port", 53}, IntKeyCase{"port: 5_3\n", "port", 53},
        IntKeyCase{"port: 2001-12-14\n", "port", 0},
        IntKeyCase{"port: 18446744073709551615\n", "port", -1},
        IntKeyCase{"Port: 53\n", "port", 53}, IntKeyCase{"PORT: 53\n", "Port", 53},
        IntKeyCase{"alternate_resolver:\n  port: \"0x35\"\n", "alternate_resolver.port", 53},
        IntKeyCase{"Alternate_Resolver:\n  PORT: 53\n", "alternate_resolver.port", 53},
        IntKeyCase{"alternate_resolver: 53\n", "alternate_resolver.port", 0},
        IntKeyCase{"alternate_resolver: [53]\n", "alternate_resolver.port", 0},
        IntKeyCase{"alternate_resolver: {port: [53]}\n", "alternate_resolver.port", 0}));

struct TextKeyCase {
  const char* yaml;
  const char* key;
  const char* expected;
};
void PrintTo(const TextKeyCase& c, std::ostream* os) {
  *os << testing::PrintToString(std::string(c.yaml));
}

class TextKeyTest : public StoreTest, public testing::WithParamInterface<TextKeyCase> {};

TEST_P(TextKeyTest, Reads) {
  Write("dns.yml", GetParam().yaml);
  EXPECT_EQ(LoadDnsYml().GetString(GetParam().key), GetParam().expected) << GetParam().yaml;
}

// Plain numbers are printed from their value, not their spelling: 1.10 becomes "1.1", and only
// quoting preserves "1.10". Times are printed in normalized form too, with a capital T and no
// trailing zeros in the fraction. For dotted lookups a literal key "alternate_resolver.ip" beats
// the nested one wherever it stands in the file. If it is null the nested value is used, but if it
// holds a map the result is empty. For "a.b.c", a split that leads nowhere is given up and another
// one tried.
INSTANTIATE_TEST_SUITE_P(
    Texts, TextKeyTest,
    testing::Values(
        TextKeyCase{"network: udp\n", "network", "udp"},
        TextKeyCase{"Network: TCP\n", "NETWORK", "TCP"},
        TextKeyCase{"network: 10.0\n", "network", "10"},
        TextKeyCase{"network: 1e3\n", "network", "1000"},
        TextKeyCase{"network: yes\n", "network", "yes"},
        TextKeyCase{"network: true\n", "network", "true"},
        TextKeyCase{"network: ~\n", "network", ""}, TextKeyCase{"network: [udp]\n", "network", ""},
        TextKeyCase{"network: {a: b}\n", "network", ""},
        TextKeyCase{"network: 2001-12-14t21:59:43.10-05:00\n", "network",
                    "2001-12-14T21:59:43.1-05:00"},
        TextKeyCase{"alternate_resolver:\n  ip: 1.10\n", "alternate_resolver.ip", "1.1"},
        TextKeyCase{"alternate_resolver:\n  ip: '1.10'\n", "alternate_resolver.ip", "1.10"},
        TextKeyCase{"alternate_resolver:\n  ip: 8.8.8.8\n", "alternate_resolver.ip", "8.8.8.8"},
        TextKeyCase{"alternate_resolver.ip: 1.1.1.1\nalternate_resolver:\n  ip: 2.2.2.2\n",
                    "alternate_resolver.ip", "1.1.1.1"},
        TextKeyCase{"alternate_resolver:\n  ip: 2.2.2.2\nAlternate_Resolver.IP: 1.1.1.1\n",
                    "alternate_resolver.ip", "1.1.1.1"},
        TextKeyCase{"alternate_resolver.ip: ~\nalternate_resolver:\n  ip: 2.2.2.2\n",
                    "alternate_resolver.ip", "2.2.2.2"},
        TextKeyCase{"alternate_resolver.ip: {x: 1}\nalternate_resolver:\n  ip: 2.2.2.2\n",
                    "alternate_resolver.ip", ""},
        TextKeyCase{"a.b:\n  c: deep\na:\n  b.c: other\n", "a.b.c", "deep"},
        TextKeyCase{"a:\n  b.c: other\n", "a.b.c", "other"},
        TextKeyCase{"a:\n  b: {x: 1}\na.b: {c: via-dotted}\n", "a.b.c", "via-dotted"},
        TextKeyCase{"a.b: {x: 1}\na:\n  b: {c: via-nested}\n", "a.b.c", "via-nested"}));

struct TableCase {
  const char* name;
  const char* yaml;
  Table expected;
};
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class TableKeyTest : public StoreTest, public testing::WithParamInterface<TableCase> {};

TEST_P(TableKeyTest, Reads) {
  Write("dns.yml", GetParam().yaml);
  EXPECT_EQ(LoadDnsYml().GetStringMap("records.type_a"), GetParam().expected);
}

TEST_P(TableKeyTest, UnsortedEntriesHoldTheSameTableWithEachNameOnce) {
  Write("dns.yml", GetParam().yaml);
  // The Store is a temporary that is gone after this statement, so the entries must hold their own
  // strings.
  const auto entries = LoadDnsYml().GetStringEntries("records.type_a");
  EXPECT_EQ(Table(entries.begin(), entries.end()), GetParam().expected);
  // Building a map would hide a repeated name, so the sizes are compared as well.
  EXPECT_EQ(entries.size(), GetParam().expected.size());
}

// A text value that parses as a JSON object also serves as a table, but its names keep their case
// and its null becomes "null", whereas names from a YAML mapping are lowered and a YAML null
// becomes empty. Among names differing only in case the later entry wins. Any other kind of value,
// or text that is not a JSON object, gives an empty table.
INSTANTIATE_TEST_SUITE_P(
    Tables, TableKeyTest,
    testing::Values(
        TableCase{"CapitalsFolded",
                  "Records:\n  TYPE_A:\n    WWW.Example.COM: 1.2.3.4\n",
                  {{"www.example.com", "1.2.3.4"}}},
        TableCase{"NumericNames",
                  "records:\n  type_a:\n    0x10: a\n    1.10: b\n    x: c\n",
                  {{"16", "a"}, {"1.1", "b"}, {"x", "c"}}},
        TableCase{"QuotedNamesUnchanged",
                  "records:\n  type_a:\n    '0x10': a\n    x: c\n",
                  {{"0x10", "a"}, {"x", "c"}}},
        TableCase{"NullListAndMapValuesEmpty",
                  "records:\n  type_a:\n    a: ~\n    b: [1]\n    c: {d: e}\n    f: 1.10\n",
                  {{"a", ""}, {"b", ""}, {"c", ""}, {"f", "1.1"}}},
        TableCase{"CaseTwinsLaterWins",
                  "records:\n  type_a:\n    A.example: 1.1.1.1\n    b: 3.3.3.3\n"
                  "    a.EXAMPLE: 2.2.2.2\n",
                  {{"a.example", "2.2.2.2"}, {"b", "3.3.3.3"}}},
        TableCase{"List", "records:\n  type_a: [a, b]\n", {}},
        TableCase{"Number", "records:\n  type_a: 53\n", {}},
        TableCase{"Word", "records:\n  type_a: udp\n", {}},
        TableCase{"Missing", "records: {}\n", {}},
        TableCase{
            "JsonText",
            "records:\n  type_a: '{\"WWW.Example.com\": \"1.2.3.4\", \"n\": 5, \"z\": null}'\n",
            {{"WWW.Example.com", "1.2.3.4"}, {"n", "5"}, {"z", "null"}}},
        TableCase{"JsonRepeatedNameLastWins",
                  "records:\n  type_a: '{\"a\": \"1.1.1.1\", \"b\": \"3\", \"a\": \"2.2.2.2\"}'\n",
                  {{"a", "2.2.2.2"}, {"b", "3"}}},
        TableCase{"JsonArrayText", "records:\n  type_a: '[\"a\"]'\n", {}},
        TableCase{"BadJsonText", "records:\n  type_a: '{\"a\": }'\n", {}},
        TableCase{
            "DottedKey", "records.type_a:\n  a.example: 1.1.1.1\n", {{"a.example", "1.1.1.1"}}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace confstore
