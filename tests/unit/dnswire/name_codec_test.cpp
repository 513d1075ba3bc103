/*
 * Checks the conversion of domain names between wire form and escaped text. ReadName and
 * AppendName are tested as inverses on one table of names, then apart on what only one of them
 * meets: alternative escapes and bad texts when encoding, pointers and broken bytes when reading.
 * SkipName and MatchName are held to ReadName's results, so a change in what ReadName accepts,
 * reports or advances by must be made in all three.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "dnswire/message.hpp"
#include "wire_builder.hpp"

namespace dnswire {
namespace {

using testing::WireBuilder;

// One name in both forms; text is what ReadName must produce, except in the encode-only test,
// where it is just an input that gives wire.
struct NameCase {
  const char* what;
  std::vector<uint8_t> wire;
  std::string text;
};

// Name ends the labels with the root byte, so Labels({}) is the single byte 0 and not an empty
// vector.
std::vector<uint8_t> Labels(std::initializer_list<std::string_view> labels) {
  return WireBuilder().Name(labels).bytes();
}

// Names whose two forms must turn into each other exactly. The longest has three labels of 63
// bytes and one of 61: 3 * 64 + 62 + 1 for the root is 255, the limit. The string_view with a
// length is needed because a plain literal would end at its zero byte.
std::vector<NameCase> NameCases() {
  const std::string l63(63, 'x');
  return {
      {"root", Labels({}), "."},
      {"plain", Labels({"www", "example", "com"}), "www.example.com."},
      {"capitals kept", Labels({"WWW", "Example"}), "WWW.Example."},
      {"space", Labels({"a b"}), "a\\ b."},
      {"quote", Labels({"say\"hi\""}), "say\\\"hi\\\"."},
      {"literal dot", Labels({"a.b", "c"}), "a\\.b.c."},
      {"last label ends in dot", Labels({"a."}), "a\\.."},
      {"backslash", Labels({"\\"}), "\\\\."},
      {"all specials", Labels({" \"'().;@\\"}), "\\ \\\"\\'\\(\\)\\.\\;\\@\\\\."},
      {"control and high bytes", Labels({std::string_view("\0\x7f\xff", 3)}), "\\000\\127\\255."},
      {"63-byte label", Labels({l63}), l63 + "."},
      {"255 bytes in wire form", Labels({l63, l63, l63, std::string(61, 'y')}),
       l63 + "." + l63 + "." + l63 + "." + std::string(61, 'y') + "."},
  };
}

TEST(NameCodec, WireToTextAndBack) {
  for (const NameCase& c : NameCases()) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> wire = {0xEE};  // the name starts after one unrelated byte
    wire.insert(wire.end(), c.wire.begin(), c.wire.end());
    wire.push_back(0xEE);
    size_t offset = 1;
    // Old text must be replaced, not extended.
    std::string text = "stale";
    ASSERT_EQ(ReadName(wire, offset, text), DecodeError::kNone);
    EXPECT_EQ(text, c.text);
    // The offset ends just past the root byte, on the trailing 0xEE.
    EXPECT_EQ(offset, 1 + c.wire.size());

    std::vector<uint8_t> encoded = {0xEE};
    ASSERT_TRUE(AppendName(c.text, encoded));
    EXPECT_EQ(std::vector<uint8_t>(encoded.begin() + 1, encoded.end()), c.wire);
  }
}

// Texts that ReadName would not give back, so they are tried in one direction only. A backslash
// followed by three digits is a byte value, 065 being 'A'; in "\1a" only one digit follows, so the
// backslash merely protects the '1'. In "x\046.y." the escaped byte is a dot inside the label, and
// the plain dot after it ends the label.
TEST(NameCodec, EscapesOnlyReadWhenEncoding) {
  const NameCase cases[] = {
      {"decimal escape", Labels({"A"}), "\\065."},
      {"escaped letter", Labels({"a"}), "\\a."},
      {"escaped escape digit", Labels({"1a"}), "\\1a."},
      {"escaped final-looking dot", Labels({"x.", "y"}), "x\\046.y."},
      {"empty text is no bytes", {}, ""},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> encoded;
    ASSERT_TRUE(AppendName(c.text, encoded));
    EXPECT_EQ(encoded, c.wire);
  }
}

TEST(NameCodec, TextsThatCannotBeEncoded) {
  const std::string l63(63, 'x');
  // Limits count bytes after unescaping: 63 letters and "\120", which is one 'x', make a label of
  // 64. The long name takes 3 * 64 + 63 + 1 = 256 bytes.
  const std::string cases[] = {
      "a",                                                             // no final dot
      "a.b",                                                           // no final dot
      "a\\.",                                                          // the final dot is escaped
      ".a.",                                                           // begins with a dot
      "..",                                                            // empty label
      "a..",                                                           // two label-ending dots
      "a..b.",                                                         // empty label inside
      std::string(64, 'x') + ".",                                      // label over 63 bytes
      std::string(63, 'x') + "\\120.",                                 // 64 bytes after unescaping
      l63 + "." + l63 + "." + l63 + "." + std::string(62, 'y') + ".",  // 256 wire bytes
      "\\256.",                                                        // no such byte
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    std::vector<uint8_t> out = {1, 2, 3};
    EXPECT_FALSE(AppendName(text, out));
    // A failed append leaves no partial name behind, even where earlier labels were valid.
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
  }
}

TEST(ReadName, FollowsPointersAndStopsAfterTheFirst) {
  // "example.com." at 12, then "www" + pointer to it at 25.
  const auto wire =
      WireBuilder().Zeros(12).Name({"example", "com"}).Label("www").Pointer(12).U8(0xEE).bytes();
  // The name at 12 takes 13 bytes, hence 25. From there "www" takes 4 bytes and the pointer 2, so
  // the caller must go on at 31, not after the root byte that ends the name at 12.
  size_t offset = 25;
  std::string text;
  ASSERT_EQ(ReadName(wire, offset, text), DecodeError::kNone);
  EXPECT_EQ(text, "www.example.com.");
  EXPECT_EQ(offset, 31u);
  size_t skipped = 25;
  ASSERT_EQ(SkipName(wire, skipped), DecodeError::kNone);
  EXPECT_EQ(skipped, 31u);
}

// Root at 12, then `count` pointers each pointing at the one before; returns the last one's offset.
size_t PointerChain(WireBuilder& wire, size_t count) {
  // The 12 bytes stand where a message header would be. With a count of 2 the pointers land at 13
  // and 15, and 15 is returned.
  wire.Zeros(12).U8(0);
  size_t previous = 12;
  for (size_t i = 0; i < count; ++i) {
    // Must be read before the pointer is appended, since it is where that pointer will start.
    const size_t at = wire.size();
    wire.Pointer(static_cast<uint16_t>(previous));
    previous = at;
  }
  return previous;
}

// Every chain here ends properly at the root, so 127 pointers fail on their number alone and not
// because of a loop.
TEST(ReadName, AllowsAtMost126Pointers) {
  for (size_t count : {1, 126, 127}) {
    SCOPED_TRACE(count);
    WireBuilder wire;
    size_t offset = PointerChain(wire, count);
    std::string text;
    const DecodeError error = ReadName(wire.bytes(), offset, text);
    EXPECT_EQ(error, count <= 126 ? DecodeError::kNone : DecodeError::kTooManyPointers);
    if (error == DecodeError::kNone) {
      EXPECT_EQ(text, ".");
    }
  }
}

// Bytes that hold a broken name at start, which by default is the first offset after a header.
struct BadNameCase {
  const char* what;
  std::vector<uint8_t> wire;
  DecodeError error;
  size_t start = 12;
};

TEST(ReadName, FailuresAlsoFailSkipping) {
  const std::string l63(63, 'x');
  // The zeros after a bad length byte keep it from looking truncated: 0xBF read as a length would
  // be 191, and 200 bytes follow. A loop counts as too many pointers even when its labels pass the
  // length limit, as with 195 bytes per round. In "loop entered from elsewhere" reading starts at
  // 18, goes to 12 and then circles through 14, so it never comes back to where it began.
  const BadNameCase cases[] = {
      {"label type 0x40", WireBuilder().Zeros(12).U8(0x40).Zeros(70).bytes(),
       DecodeError::kBadLabel},
      {"label type 0x80", WireBuilder().Zeros(12).Label("a").U8(0x80).Zeros(200).bytes(),
       DecodeError::kBadLabel},
      {"label type 0xBF", WireBuilder().Zeros(12).U8(0xBF).Zeros(200).bytes(),
       DecodeError::kBadLabel},
      {"256 bytes in wire form",
       WireBuilder().Zeros(12).Name({l63, l63, l63, std::string(62, 'y')}).bytes(),
       DecodeError::kNameTooLong},
      {"too long through a pointer",
       WireBuilder().Zeros(12).Name({l63, l63, l63}).Label(l63).Pointer(12).bytes(),
       DecodeError::kNameTooLong, 12 + 193},
      {"loop after long labels",
       WireBuilder().Zeros(12).Label(l63).Label(l63).Label(l63).Label("yy").Pointer(12).bytes(),
       DecodeError::kTooManyPointers},
      {"loop entered from elsewhere",
       WireBuilder().Zeros(12).Label("a").Label("b").Pointer(14).Label("c").Pointer(12).bytes(),
       DecodeError::kTooManyPointers, 18},
      {"pointer to itself", WireBuilder().Zeros(12).Pointer(12).bytes(),
       DecodeError::kTooManyPointers},
      {"loop through a label", WireBuilder().Zeros(12).Label("a").Pointer(12).bytes(),
       DecodeError::kTooManyPointers},
      {"two pointers in a loop", WireBuilder().Zeros(12).Pointer(14).Pointer(12).bytes(),
       DecodeError::kTooManyPointers},
      {"no name at all", WireBuilder().Zeros(12).bytes(), DecodeError::kTruncated},
      {"label past the end", WireBuilder().Zeros(12).U8(5).Raw("abc").bytes(),
       DecodeError::kTruncated},
      {"no root byte", WireBuilder().Zeros(12).Label("abc").bytes(), DecodeError::kTruncated},
      {"half a pointer", WireBuilder().Zeros(12).Label("abc").U8(0xC0).bytes(),
       DecodeError::kTruncated},
      {"pointer past the end", WireBuilder().Zeros(12).Pointer(200).bytes(),
       DecodeError::kTruncated},
  };
  for (const BadNameCase& c : cases) {
    SCOPED_TRACE(c.what);
    size_t offset = c.start;
    std::string text = "kept";
    EXPECT_EQ(ReadName(c.wire, offset, text), c.error);
    // A failure must change neither the offset nor the text, which also lets SkipName start from
    // the same variable below.
    EXPECT_EQ(offset, c.start);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(SkipName(c.wire, offset), c.error);  // the same checks without the text
    EXPECT_EQ(offset, c.start);
  }
}

// Matching a name against a text gives what reading its text and comparing without case gives,
// with the same errors and advance: for the names above (whole and from inside a compressed
// message), the bad names, and texts that differ by case, by an escape or by length.
TEST(MatchName, AgreesWithReadingTheText) {
  auto fold_equal = [](std::string_view a, std::string_view b) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return fold(x) == fold(y); });
  };
  struct Wire {
    std::vector<uint8_t> bytes;
    size_t start;
  };
  std::vector<Wire> wires;
  // Near misses around the names used below: a final dot missing or doubled, one letter changed or
  // dropped, another escape for the same byte.
  std::vector<std::string> texts = {"",
                                    ".",
                                    "..",
                                    "www.example.com",
                                    "WWW.EXAMPLE.COM.",
                                    "www.example.com..",
                                    "www.example.co.",
                                    "www.examplf.com.",
                                    "a\\032b.",
                                    "a b.",
                                    "a.b.c.",
                                    "a\\ b.",
                                    "A\\.B.C.",
                                    "\\000\\127\\255.",
                                    "kept"};
  for (const NameCase& c : NameCases()) {
    wires.push_back({c.wire, 0});
    texts.push_back(c.text);
    std::string upper = c.text;
    // The cast is needed because toupper is undefined for negative char values other than EOF.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    texts.push_back(upper);
    // Drops the final dot; the root becomes an empty text, which must not match it.
    texts.push_back(c.text.substr(0, c.text.size() - 1));
  }
  // In turn: a good compressed name, a pointer loop, a name without its root byte and a bad label
  // type.
  wires.push_back(
      {WireBuilder().Zeros(12).Name({"example", "com"}).Label("www").Pointer(12).U8(0xEE).bytes(),
       25});
  wires.push_back({WireBuilder().Zeros(12).Label("a").Label("b").Pointer(14).bytes(), 12});
  wires.push_back({WireBuilder().Zeros(12).Label("abc").bytes(), 12});
  wires.push_back({WireBuilder().Zeros(12).U8(0x40).Zeros(70).bytes(), 12});
  for (const Wire& wire : wires) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      // Each function gets its own offset, so the advances can be compared, on failure too.
      size_t read_at = wire.start, match_at = wire.start;
      std::string read;
      const DecodeError read_error = ReadName(wire.bytes, read_at, read);
      bool equal = false;
      EXPECT_EQ(MatchName(wire.bytes, match_at, text, equal), read_error);
      EXPECT_EQ(match_at, read_at);
      // After an error there is no text to compare with, so the value of equal is left open.
      if (read_error == DecodeError::kNone) {
        EXPECT_EQ(equal, fold_equal(read, text)) << read;
      }
    }
  }
}

}  // namespace
}  // namespace dnswire
