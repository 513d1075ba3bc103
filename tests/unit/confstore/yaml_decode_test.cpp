/*
 * Checks the decoding steps on in-memory strings, without files or a Store. DecodeYaml and
 * DecodeJson turn text into a Value whose top level is a map, or return no value and put a reason
 * into the error string. Decoding keeps the case of keys; FoldKeys is a separate step that lowers
 * them in place, with FoldCase tested on single strings. Tables of named cases cover accepted and
 * rejected YAML, and single tests cover nesting, large mappings, folding and JSON.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "confstore/decode.hpp"
#include "fold.hpp"

namespace confstore {
namespace {

using Map = Value::Map;
using List = Value::List;
using S = std::string;

struct DecodeCase {
  const char* name;
  std::string yaml;
  Value expected;
};
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class YamlDecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(YamlDecodeTest, Decodes) {
  std::string error;
  const auto value = DecodeYaml(GetParam().yaml, &error);
  // Must be fatal, since the next line dereferences the optional.
  ASSERT_TRUE(value.has_value()) << error;
  EXPECT_EQ(*value, GetParam().expected);
}

// Prefixes the byte order mark and pads each character with a zero byte: "p" becomes 70 00 in
// little-endian and 00 70 in big-endian order. The fixed zero makes it right for ASCII input only.
std::string Utf16(std::string_view ascii, bool little_endian) {
  std::string out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (char c : ascii) {
    if (little_endian) {
      out += c;
      out += '\0';
    } else {
      out += '\0';
      out += c;
    }
  }
  return out;
}

const Map kPort53{{"port", int64_t{53}}};

// Empty input, comments and a lone null all decode to an empty map instead of failing. Decoding
// stops after the first document, so even a syntax error behind the second "---" goes unnoticed.
INSTANTIATE_TEST_SUITE_P(
    Documents, YamlDecodeTest,
    testing::Values(
        DecodeCase{"Empty", "", Map{}}, DecodeCase{"CommentsOnly", "# a\n  # b\n", Map{}},
        DecodeCase{"EmptyDocument", "---\n...\n", Map{}}, DecodeCase{"NullDocument", "~\n", Map{}},
        DecodeCase{"Plain", "port: 53\nnetwork: udp\n",
                   Map{{"port", int64_t{53}}, {"network", S("udp")}}},
        DecodeCase{"Utf8Bom", "\xEF\xBB\xBFport: 53\n", kPort53},
        DecodeCase{"Utf16LeBom", Utf16("port: 53\n", true), kPort53},
        DecodeCase{"Utf16BeBom", Utf16("port: 53\n", false), kPort53},
        DecodeCase{"OnlyFirstDocument", "port: 53\n---\nport: 54\n", kPort53},
        DecodeCase{"LaterDocumentNeverParsed", "port: 53\n---\n[unclosed\n", kPort53},
        DecodeCase{
            "NestedAndLists", "a:\n  b: [1, x]\n  c: {d: ~}\n",
            Map{{"a", Map{{"b", List{int64_t{1}, S("x")}}, {"c", Map{{"d", Value::Null{}}}}}}}}),
    [](const auto& info) { return info.param.name; });

// Quotes, block style and the tags "!!str" and "!" all switch off the plain-scalar rules and keep
// the text. The literal block keeps its final line break, giving "53\n", while ">-" strips it.
INSTANTIATE_TEST_SUITE_P(
    Scalars, YamlDecodeTest,
    testing::Values(
        DecodeCase{"QuotedBlockAndTaggedAreText",
                   "a: '08'\nb: \"0x35\"\nc: !!str 53\nd: ! 53\ne: |\n  53\nf: >-\n  53\n",
                   Map{{"a", S("08")},
                       {"b", S("0x35")},
                       {"c", S("53")},
                       {"d", S("53")},
                       {"e", S("53\n")},
                       {"f", S("53")}}},
        DecodeCase{"PlainRules", "a: 053\nb: 08\nc: 1.10\nd: yes\ne:\nf: 2001-12-14\n",
                   Map{{"a", int64_t{43}},
                       {"b", 8.0},
                       {"c", 1.1},
                       {"d", S("yes")},
                       {"e", Value::Null{}},
                       {"f", TimePoint{2001, 12, 14}}}},
        DecodeCase{"QuotedWildcardName", "type_a:\n  \"*.example.com\": 1.2.3.4\n",
                   Map{{"type_a", Map{{"*.example.com", S("1.2.3.4")}}}}}),
    [](const auto& info) { return info.param.name; });

// Top-level keys keep their spelling, so 1.10 stays "1.10", and an entry whose key is a plain null
// is dropped. Nested plain keys are resolved first and then printed: 1.10 becomes "1.1", 0x10
// becomes "16" and "~" becomes the empty string. Since 1.10 and 1.1 are spelled differently they
// are no duplicates; they meet only after that step, and the later one wins.
INSTANTIATE_TEST_SUITE_P(
    Keys, YamlDecodeTest,
    testing::Values(
        DecodeCase{"TopLevelKeysAsWritten", "1.10: a\n0x10: b\ntrue: c\nnull: dropped\n'~': kept\n",
                   Map{{"1.10", S("a")}, {"0x10", S("b")}, {"true", S("c")}, {"~", S("kept")}}},
        DecodeCase{"NestedTextKeysAsWritten", "m:\n  '1.10': a\n  b: c\n",
                   Map{{"m", Map{{"1.10", S("a")}, {"b", S("c")}}}}},
        DecodeCase{"NestedNonTextKeysAsReadValues",
                   "m:\n  1.10: a\n  0x10: b\n  x: c\n  true: d\n  ~: e\n  '053': f\n",
                   Map{{"m", Map{{"1.1", S("a")},
                                 {"16", S("b")},
                                 {"x", S("c")},
                                 {"true", S("d")},
                                 {"", S("e")},
                                 {"053", S("f")}}}}},
        DecodeCase{"KeysEqualOnlyAfterReadingLaterWins", "m:\n  1.10: a\n  1.1: b\n",
                   Map{{"m", Map{{"1.1", S("b")}}}}},
        DecodeCase{"DottedTopLevelKey", "alternate_resolver.ip: 1.1.1.1\n",
                   Map{{"alternate_resolver.ip", S("1.1.1.1")}}}),
    [](const auto& info) { return info.param.name; });

// A key written in the mapping beats a merged one even when "<<" comes after it. In a list of
// merges the earlier map wins: y is 1 from a, not 2 from b, while z is 3 because it is explicit.
// Quoting "<<" makes it an ordinary key. An alias used as a key needs the space before its colon,
// which would otherwise be taken into the alias name.
INSTANTIATE_TEST_SUITE_P(
    AnchorsAndMerges, YamlDecodeTest,
    testing::Values(
        DecodeCase{"Alias", "base: &b {ip: x}\ncopy: *b\nl: [&n 5, *n]\n",
                   Map{{"base", Map{{"ip", S("x")}}},
                       {"copy", Map{{"ip", S("x")}}},
                       {"l", List{int64_t{5}, int64_t{5}}}}},
        DecodeCase{"AliasAsKey", "k: &k name\nm:\n  *k : v\n",
                   Map{{"k", S("name")}, {"m", Map{{"name", S("v")}}}}},
        DecodeCase{"MergeExplicitWins", "b: &b {ip: a, port: 1}\ns:\n  port: 2\n  <<: *b\n",
                   Map{{"b", Map{{"ip", S("a")}, {"port", int64_t{1}}}},
                       {"s", Map{{"ip", S("a")}, {"port", int64_t{2}}}}}},
        DecodeCase{"MergeListEarlierWins",
                   "a: &a {x: 1, y: 1}\nb: &b {y: 2, z: 2}\nc:\n  <<: [*a, *b]\n  z: 3\n",
                   Map{{"a", Map{{"x", int64_t{1}}, {"y", int64_t{1}}}},
                       {"b", Map{{"y", int64_t{2}}, {"z", int64_t{2}}}},
                       {"c", Map{{"x", int64_t{1}}, {"y", int64_t{1}}, {"z", int64_t{3}}}}}},
        DecodeCase{"MergeAtTopLevel", "<<: {port: 1}\nnetwork: udp\n",
                   Map{{"port", int64_t{1}}, {"network", S("udp")}}},
        DecodeCase{"QuotedMergeKeyIsAKey", "m:\n  '<<': {a: 1}\n",
                   Map{{"m", Map{{"<<", Map{{"a", int64_t{1}}}}}}}}),
    [](const auto& info) { return info.param.name; });

struct FailCase {
  const char* name;
  std::string yaml;
};
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class YamlDecodeFailureTest : public testing::TestWithParam<FailCase> {};

TEST_P(YamlDecodeFailureTest, FailsWithReason) {
  std::string error;
  EXPECT_FALSE(DecodeYaml(GetParam().yaml, &error).has_value());
  // The string starts empty, so text in it proves that the decoder gave a reason.
  EXPECT_FALSE(error.empty());
}

// Nested(3) is "a: [[[]]]". The tests use 1000 levels, which must be refused, and 100, which must
// pass.
std::string Nested(int depth) { return "a: " + std::string(depth, '[') + std::string(depth, ']'); }

// Each level lists the previous one ten times, so the few lines stand for 10 scalars at l0, 100 at
// l1 and 10^8 at l7. The decoder has to refuse this instead of expanding it.
std::string Laughs() {
  std::string yaml = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 8; ++i) {
    const std::string prev = "*l" + std::to_string(i - 1);
    yaml += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    // The separator goes before every item but the first, so the list has no trailing comma.
    for (int j = 0; j < 10; ++j) yaml += (j ? ", " : "") + prev;
    yaml += "]\n";
  }
  return yaml;
}

// Quoting does not make a key different, so port and 'port' clash. An alias works only after its
// anchor is complete, which rules out both a later anchor and a list containing itself. A quoted
// empty string at the top is a scalar and fails, although empty input is accepted. The last row
// cuts off the two bytes of the mark, leaving zero bytes that are not valid YAML text.
INSTANTIATE_TEST_SUITE_P(
    Failures, YamlDecodeFailureTest,
    testing::Values(
        FailCase{"TopLevelList", "- a\n"}, FailCase{"TopLevelScalar", "53\n"},
        FailCase{"TopLevelQuotedEmpty", "''\n"}, FailCase{"Syntax", "a: [1, 2\n"},
        FailCase{"BadIndent", "a:\n  b: 1\n c: 2\n"},
        FailCase{"DuplicateTopLevel", "port: 53\nport: 54\n"},
        FailCase{"DuplicateQuotedAndPlain", "port: 53\n'port': 54\n"},
        FailCase{"DuplicateNested", "r:\n  t:\n    a.b: 1\n    a.b: 2\n"},
        FailCase{"DuplicateInListItem", "l:\n  - {x: 1, x: 2}\n"},
        FailCase{"DuplicateMergeKey", "a: &a {x: 1}\nm:\n  <<: *a\n  <<: *a\n"},
        FailCase{"UnquotedWildcard", "records:\n  type_a:\n    *.example.com: 1.2.3.4\n"},
        FailCase{"UnknownAlias", "a: *nope\n"}, FailCase{"AliasBeforeAnchor", "a: *x\nb: &x 1\n"},
        FailCase{"SelfReference", "a: &x [*x]\n"}, FailCase{"ListAsKey", "? [a]\n: 1\n"},
        FailCase{"MergeOfScalar", "m:\n  <<: 5\n"},
        FailCase{"MergeOfListWithScalar", "a: &a {x: 1}\nm:\n  <<: [*a, 5]\n"},
        FailCase{"TooDeep", Nested(1000)}, FailCase{"AliasBomb", Laughs()},
        FailCase{"Utf16WithoutBom", Utf16("port: 1\n", true).substr(2)}),
    [](const auto& info) { return info.param.name; });

TEST(YamlDecodeTest, ModerateNestingIsFine) { EXPECT_TRUE(DecodeYaml(Nested(100)).has_value()); }

// A mapping big enough that the duplicate search probes past occupied slots: distinct keys pass,
// and a repeat of any one of them, however far back, fails the decode.
TEST(YamlDecodeTest, BigMappingsFindRepeatedKeysAndOnlyThose) {
  constexpr int kKeys = 5000;
  std::string yaml = "t:\n";
  for (int i = 0; i < kKeys; ++i) {
    yaml += "  host" + std::to_string(i) + ".example.test: 10.0.0.1\n";
  }
  std::string why;
  const auto distinct = DecodeYaml(yaml, &why);
  ASSERT_TRUE(distinct.has_value()) << why;
  // The outer map has the single entry "t"; a full count shows that no host was lost or wrongly
  // merged.
  EXPECT_EQ(distinct->As<Map>()->front().second.As<Map>()->size(), static_cast<std::size_t>(kKeys));
  // The first, an inner and the last key, so the repeat lies 5000, 679 and 1 entries after the
  // original.
  for (const int repeated : {0, 4321, kKeys - 1}) {
    std::string error;
    EXPECT_FALSE(
        DecodeYaml(yaml + "  host" + std::to_string(repeated) + ".example.test: 2\n", &error))
        << repeated;
    // The exact message is compared so that a failure for another reason, such as a size limit,
    // would not pass.
    EXPECT_EQ(error, "yaml: a mapping has the same key twice") << repeated;
  }
}

TEST(FoldKeysTest, LowersEveryKeyAtEveryDepth) {
  // Includes a map inside a list and a key beyond ASCII: the bytes C3 84 become C3 A4 in the key,
  // while the same letter used as a value stays a capital.
  auto value = DecodeYaml(
      "Port: 1\nRecords:\n  TYPE_A:\n    WWW.Example.COM: 1.2.3.4\nList:\n  - Inner: X\n"
      "\xC3\x84pfel: \xC3\x84\n");
  ASSERT_TRUE(value.has_value());
  FoldKeys(*value);
  EXPECT_EQ(*value, (Value(Map{{"port", int64_t{1}},
                               {"records", Map{{"type_a", Map{{"www.example.com", S("1.2.3.4")}}}}},
                               {"list", List{Map{{"inner", S("X")}}}},
                               {"\xC3\xA4pfel", S("\xC3\x84")}})));
}

TEST(FoldKeysTest, OfKeysEqualButForCaseTheLaterWins) {
  // The decoder accepts this because "Port" and "PORT" differ as written; they become the same key
  // only in FoldKeys.
  auto value = DecodeYaml("Port: 1\nnetwork: udp\nPORT: 2\n");
  ASSERT_TRUE(value.has_value());
  FoldKeys(*value);
  EXPECT_EQ(*value, (Value(Map{{"port", int64_t{2}}, {"network", S("udp")}})));
}

TEST(FoldCaseTest, Unicode) {
  EXPECT_EQ(FoldCase("ABC-xyz_09"), "abc-xyz_09");
  EXPECT_EQ(FoldCase("\xCE\x91\xCE\x92"), "\xCE\xB1\xCE\xB2");  // Greek capitals
  // The expected literal is split because a hex escape takes in all hex digits that follow, so the
  // "a" would otherwise be read as part of it.
  EXPECT_EQ(FoldCase("\xFF\x41"),
            "\xFF"
            "a");  // malformed byte kept
}

TEST(JsonDecodeTest, ObjectsOnly) {
  EXPECT_EQ(DecodeJson(R"({"Port": 53, "a": {"b": [1.5, null, true, "x"]}})"),
            (Value(Map{{"Port", int64_t{53}},
                       {"a", Map{{"b", List{1.5, Value::Null{}, true, S("x")}}}}})));
  // The uint64_t maximum does not fit int64_t and must arrive unsigned, not rounded to a double.
  EXPECT_EQ(DecodeJson("{\"big\": 18446744073709551615}"),
            (Value(Map{{"big", uint64_t{18446744073709551615u}}})));
  // Unlike in YAML, empty input is an error here, and so is "port: 53", which only the YAML
  // decoder accepts.
  for (const char* bad : {"", "[1]", "53", "{\"a\": }", "port: 53"}) {
    std::string error;
    EXPECT_FALSE(DecodeJson(bad, &error).has_value()) << bad;
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace confstore
